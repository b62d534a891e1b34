// The settings file's reader against its writer: whatever is read, written and read again must be
// the same store, in the same encoding, and writing it again must give the same bytes.
#include "settings/IniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const TIniFile first = TIniFile::parse(input);
    const QByteArray written = first.serialize();
    const TIniFile second = TIniFile::parse(written);
    if (!(second == first)) {
        std::fprintf(stderr, "store changed by a write and a read: %zu sections before, %zu after, encoding %d then %d\n",
                     first.sections().size(), second.sections().size(), int(first.encoding()), int(second.encoding()));
        std::abort();
    }
    if (second.serialize() != written) {
        std::fprintf(stderr, "a second write gave other bytes\n");
        std::abort();
    }
    return 0;
}
