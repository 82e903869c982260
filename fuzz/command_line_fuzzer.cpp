// sorvane-scan's command line: arguments split from the input at NUL bytes.
#include "cli_checks.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    sorvane::fuzz::prepare(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvane::fuzz;
    fail_on(check_command_line(input_bytes(data, size)));
    return 0;
}
