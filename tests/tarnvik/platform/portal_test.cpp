// The desktop portal's file box: reading the file URI it answers, and where
// it answers. Asking a portal over the bus is tested with the test services.
#include "tarnvik/platform/portal.hpp"

#include <gtest/gtest.h>

namespace tarnvik::platform::portal {
namespace {

TEST(Portal, AFileUriNamesALocalPath) {
    struct Case {
        const char* uri;
        const char* path;  // null: refused
    };
    const Case cases[] = {
        {"file:///home/a/song.mid", "/home/a/song.mid"},
        {"file:///home/a/my%20song%25s.mid", "/home/a/my song%s.mid"},
        {"file:///caf%C3%A9/%e2%99%aa.mid", "/caf\xc3\xa9/\xe2\x99\xaa.mid"},
        {"file://localhost/tmp/x.mid", "/tmp/x.mid"},
        {"file:///odd/%ff.mid", "/odd/\xff.mid"},  // not UTF-8, still a path
        {"https://example.org/x.mid", nullptr},
        {"file://server/share/x.mid", nullptr},
        {"file:/tmp/x.mid", nullptr},
        {"file:///tmp/bad%2.mid", nullptr},
        {"file:///tmp/bad%zz.mid", nullptr},
        {"file:///tmp/end%2", nullptr},
        {"file:///tmp/cut%00.mid", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto path = path_of_uri(c.uri);
        if (c.path == nullptr) {
            ASSERT_FALSE(path) << c.uri;
            EXPECT_TRUE(path.error().starts_with(std::string("The file box answered \"") + c.uri + "\", which "))
                << path.error();
        } else {
            ASSERT_TRUE(path) << c.uri << ": " << path.error();
            EXPECT_EQ(path->native(), c.path) << c.uri;
        }
    }
}

TEST(Portal, TheAnswerArrivesOnAPathMadeOfOurNameAndTheToken) {
    EXPECT_EQ(request_path(":1.42", "t7"), "/org/freedesktop/portal/desktop/request/1_42/t7");
    EXPECT_EQ(request_path(":1.2.3", "x"), "/org/freedesktop/portal/desktop/request/1_2_3/x");
}

}  // namespace
}  // namespace tarnvik::platform::portal
