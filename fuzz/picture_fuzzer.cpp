// One picture format through the reading stage's entry: the file's
// extension (SORVANE_FUZZ_EXTENSION) picks the decoder that is tried first,
// the content the rest.
#include "fuzz_target.h"
#include "picture_checks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    sorvane::fuzz::prepare(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvane::fuzz;
    fail_on(check_picture(input_bytes(data, size), QStringLiteral(SORVANE_FUZZ_EXTENSION)));
    return 0;
}
