// The autoclone.ini reader on any bytes. Whatever it reads must also survive
// a save and a second read unchanged, or a user's list would drift from
// start to start.
#include "settings/CloneApplicationUnit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FreeCloneApplications();
    LoadCloneApplicationsFromBytes(std::string_view(reinterpret_cast<const char*>(Data), Size));
    for (const auto& Application : CloneApplications)
        if (Application->FExeName.empty())
            std::abort(); // entries without a name are never read
    // The first save replaces unpaired surrogates; from then on nothing changes.
    const std::string Saved = CloneApplicationsToBytes();
    const std::size_t Count = CloneApplications.size();
    FreeCloneApplications();
    LoadCloneApplicationsFromBytes(Saved);
    if (CloneApplications.size() != Count || CloneApplicationsToBytes() != Saved)
        std::abort();
    FreeCloneApplications();
    return 0;
}
