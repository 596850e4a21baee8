// The module's three exports, the only names it shows a host: its entry and
// exit (each may come more than once) and the factory.
#include "tarnvik_vst/factory.hpp"

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    tarnvik_vst::choose_edition();
    return true;
}

// Nothing is let go: the editor registers nothing process-wide on X11 (no
// window class), and the process-wide stores live as long as the process
// (the module stays mapped).
__attribute__((visibility("default"))) bool ModuleExit() { return true; }

__attribute__((visibility("default"))) tarnvik_vst::vst3::IPluginFactory* GetPluginFactory() {
    tarnvik_vst::choose_edition();
    return tarnvik_vst::Factory::make();
}

}
