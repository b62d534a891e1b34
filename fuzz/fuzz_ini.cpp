// The settings file's reader against its writer: whatever is read, written and read again must be
// the same store, in the same encoding, and writing it again must give the same bytes. Then the
// AutoChat list as the save button writes it: read, written back under its new Count and read again,
// it must be the same list, and nothing outside the first [AutoChat] section may change.
#include "common/IntConv.h"
#include "settings/IniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

const QString kAutoChat = QStringLiteral("AutoChat");
const QString kItem = QStringLiteral("Item");
const QString kCount = QStringLiteral("Count");

void checkList(const TIniFile &read)
{
    const std::optional<QString> countText = read.value(kAutoChat, kCount);
    const std::optional<int32_t> count = countText ? tryStrToInt(*countText) : std::optional<int32_t>(0);
    if (!count && !countText->isEmpty())
        return;   // the save button stops at such a count
    const int32_t previous = count.value_or(0);
    const QStringList lines = read.readList(kAutoChat, kItem, previous);

    TIniFile saved = read;
    saved.writeList(kAutoChat, kItem, lines, previous);
    saved.setValue(kAutoChat, kCount, QString::number(lines.size()));
    const TIniFile again = TIniFile::parse(saved.serialize());
    if (again.readList(kAutoChat, kItem, lines.size()) != lines)
        fail("the list changed by a save and a read");

    // Every section but the first [AutoChat] comes back as it was.
    const auto &before = read.sections();
    const auto &after = again.sections();
    bool seen = false;
    size_t j = 0;
    for (const TIniFile::Section &s : before) {
        const bool first = !seen && s.name.compare(kAutoChat, Qt::CaseInsensitive) == 0;
        seen = seen || first;
        if (j >= after.size())
            fail("a section was lost by saving the list");
        if (!first && !(after[j] == s))
            fail("a section other than the list's changed by saving the list");
        ++j;
    }

    // A second save of the same list changes nothing.
    TIniFile twice = again;
    twice.writeList(kAutoChat, kItem, lines, lines.size());
    twice.setValue(kAutoChat, kCount, QString::number(lines.size()));
    if (twice.serialize() != saved.serialize())
        fail("saving the same list twice gave other bytes");
}

} // namespace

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
    if (second.serialize() != written)
        fail("a second write gave other bytes");
    checkList(second);
    return 0;
}
