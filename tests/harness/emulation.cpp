// Death tests of a cross-built suite: their child is started through the emulator.
//
// A threadsafe death test re-executes the test program. No binfmt handler runs an ARM program
// on the build machine, so for the armhf build the child must be "qemu-arm kiv_tests ...":
// the arguments GoogleTest re-executes get the emulator's words in front.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct EmulatedDeathTests : ::testing::Environment {
    void SetUp() override {
        std::istringstream words(KIV_EMULATOR);
        std::vector<std::string> args{std::istream_iterator<std::string>(words), {}};
        if (args.empty()) {
            return;  // a native build re-executes itself as it is
        }
        for (const std::string &a : ::testing::internal::GetArgvs()) {
            args.push_back(a);
        }
        ::testing::internal::SetInjectableArgvs(args);
    }
};

[[maybe_unused]] const ::testing::Environment *emulateddeathtests =
    ::testing::AddGlobalTestEnvironment(new EmulatedDeathTests);

}  // namespace
