// libFuzzer target for the property engine: see propertyengine_input.h for what one input does.
//   build (clang): cmake -DCMAKE_CXX_COMPILER=clang++ ...; target propertyengine_fuzz
//   run:           propertyengine_fuzz -max_total_time=60 <work dir> tests/data/json/accept
#include "tests/fuzz/propertyengine_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    propertyEngineInput(data, size);
    return 0;
}
