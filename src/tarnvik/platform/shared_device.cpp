/*
 * Appends a fixed in-use phrase to the device name for the status line.
 */
#include "tarnvik/platform/shared_device.hpp"

namespace tarnvik::shared_out {

std::string in_use_text(const std::string& device_name) {
    return device_name + ": in use by another program in exclusive mode";
}

}  // namespace tarnvik::shared_out
