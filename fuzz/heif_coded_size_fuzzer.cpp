// The HEIF box and HEVC parameter-set reader on its own.
#include "fuzz_target.h"
#include "picture_checks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    sorvane::fuzz::prepare(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvane::fuzz;
    fail_on(check_heif_coded_size(input_bytes(data, size)));
    return 0;
}
