// Feeds arbitrary bytes to the executable version reader; every offset in them is untrusted.
#include "update/install/fileversion.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fileVersionOfImage(data, static_cast<qint64>(size));
    return 0;
}
