// The .lcl catalogue reader on any bytes, and the lookups over what it read:
// the name rule for catalogue files, first-entry-wins searches and message
// formatting with the texts as pure data.
#include "l10n/Localizer.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
    LocaleFromFileName(Platform::Utf8ToUtf16(Bytes.substr(0, 64)));

    auto Resource = std::make_unique<TL10NResource>();
    Resource->FLocale = 0x0407;
    ParseL10NResource(Bytes, *Resource);
    const TL10NResource& R = *Resource;
    FreeL10NResources();
    L10NResources.push_back(std::move(Resource));

    // Lookups are linear; a bounded number of them keeps each run quick.
    const std::size_t Checked = std::min<std::size_t>(R.FStrings.size(), 64);
    for (std::size_t I = 0; I < Checked; ++I) {
        const TStringResource& Entry = R.FStrings[I];
        std::u16string Caption, Hint;
        if (!FindStringResource(FindL10NResource(0x0407), Entry.FFormName, Entry.FComponentName,
                                Caption, Hint))
            std::abort();
        std::size_t First = 0;
        while (R.FStrings[First].FFormName != Entry.FFormName ||
               R.FStrings[First].FComponentName != Entry.FComponentName)
            ++First;
        if (Caption != R.FStrings[First].FCaption || Hint != R.FStrings[First].FHint)
            std::abort();
        FormatMessageByKey(0x0407, Entry.FComponentName, Entry.FCaption, Entry.FHint, u"%s1%");
    }
    FreeL10NResources();
    return 0;
}
