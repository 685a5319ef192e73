// A client that keeps the desktop busy: it opens windows at a steady rate and
// maps, unmaps, renames, resizes and destroys them at random, many of them
// within milliseconds of their creation.
//   churn_client SECONDS CREATIONS_PER_SECOND SEED
// When the time is up it leaves a known set of windows, writes one line per
// window to stdout ("<id> <mapped> <titled> <title>"), then "END", and keeps
// them until stdin closes. The last line before that is "CREATED <n>".
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TChurnWindow {
    xcb_window_t Window = 0;
    bool Mapped = false;
    bool Titled = false;
    std::string Title;
    TClock::time_point Dies;
};

class TChurn {
public:
    explicit TChurn(unsigned Seed) : FRandom(Seed) {
        FConn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(FConn))
            std::exit(2);
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data->root;
        FNetWmName = Intern("_NET_WM_NAME");
        FUtf8 = Intern("UTF8_STRING");
    }
    ~TChurn() { xcb_disconnect(FConn); }
    TChurn(const TChurn&) = delete;
    TChurn& operator=(const TChurn&) = delete;

    TChurnWindow Create(bool Map, bool Titled, std::chrono::milliseconds Life) {
        TChurnWindow W;
        W.Window = xcb_generate_id(FConn);
        const std::uint32_t Values[] = {0x336699};
        xcb_create_window(FConn, XCB_COPY_FROM_PARENT, W.Window, FRoot, Pick(0, 1500), Pick(0, 800),
                          Pick(40, 400), Pick(30, 300), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, Values);
        constexpr char Class[] = "churn\0Churn";
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, W.Window, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, sizeof Class, Class);
        if (Titled)
            Rename(W);
        if (Map)
            SetMapped(W, true);
        W.Dies = TClock::now() + Life;
        ++FCreated;
        return W;
    }
    void Rename(TChurnWindow& W) {
        W.Titled = true;
        W.Title = "Churn " + std::to_string(++FTitles);
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, W.Window, FNetWmName, FUtf8, 8,
                            W.Title.size(), W.Title.data());
    }
    void SetMapped(TChurnWindow& W, bool Mapped) {
        W.Mapped = Mapped;
        if (Mapped)
            xcb_map_window(FConn, W.Window);
        else
            xcb_unmap_window(FConn, W.Window);
    }
    void Resize(const TChurnWindow& W) {
        const std::uint32_t Size[] = {Pick(40, 600), Pick(30, 400)};
        xcb_configure_window(FConn, W.Window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             Size);
    }
    void Destroy(const TChurnWindow& W) { xcb_destroy_window(FConn, W.Window); }
    // Waits for the server, so that requests never pile up unboundedly.
    void Sync() {
        std::free(xcb_get_input_focus_reply(FConn, xcb_get_input_focus(FConn), nullptr));
    }
    void Flush() { xcb_flush(FConn); }
    std::uint32_t Pick(std::uint32_t Low, std::uint32_t High) {
        return std::uniform_int_distribution<std::uint32_t>(Low, High)(FRandom);
    }
    bool Chance(double P) { return std::bernoulli_distribution(P)(FRandom); }
    long Created() const { return FCreated; }

private:
    xcb_atom_t Intern(const char* Name) {
        auto* R = xcb_intern_atom_reply(FConn, xcb_intern_atom(FConn, 0, std::strlen(Name), Name),
                                        nullptr);
        const xcb_atom_t Atom = R ? R->atom : 0;
        std::free(R);
        return Atom;
    }

    xcb_connection_t* FConn = nullptr;
    xcb_window_t FRoot = 0;
    xcb_atom_t FNetWmName = 0, FUtf8 = 0;
    std::mt19937 FRandom;
    long FCreated = 0;
    long FTitles = 0;
};

} // namespace

int main(int Argc, char** Argv) {
    if (Argc != 4)
        return 2;
    const double Seconds = std::atof(Argv[1]);
    const double Rate = std::atof(Argv[2]);
    TChurn Churn(static_cast<unsigned>(std::atoi(Argv[3])));
    std::vector<TChurnWindow> Live;
    const auto Start = TClock::now();
    const auto End = Start + std::chrono::duration<double>(Seconds);
    for (long Step = 0; TClock::now() < End; ++Step) {
        // Half of the windows live for a few milliseconds only: they go while
        // their facts are read, or while their clones are being set up.
        const auto Life =
            std::chrono::milliseconds(Churn.Chance(0.5) ? Churn.Pick(0, 5) : Churn.Pick(20, 800));
        Live.push_back(Churn.Create(Churn.Chance(0.9), Churn.Chance(0.85), Life));
        for (int Change = 0; Change < 3 && !Live.empty(); ++Change) {
            TChurnWindow& W = Live[Churn.Pick(0, static_cast<std::uint32_t>(Live.size() - 1))];
            switch (Churn.Pick(0, 3)) {
            case 0:
                Churn.SetMapped(W, !W.Mapped);
                break;
            case 1:
                Churn.Rename(W);
                break;
            default:
                Churn.Resize(W);
                break;
            }
        }
        const auto Now = TClock::now();
        std::erase_if(Live, [&](const TChurnWindow& W) {
            if (W.Dies > Now)
                return false;
            Churn.Destroy(W);
            return true;
        });
        if (Step % 16 == 0)
            Churn.Sync();
        Churn.Flush();
        std::this_thread::sleep_until(Start + std::chrono::duration<double>((Step + 1) / Rate));
    }
    for (const auto& W : Live)
        Churn.Destroy(W);

    // The known end state: titled and mapped, untitled, unmapped.
    std::vector<TChurnWindow> Final;
    for (int I = 0; I < 12; ++I)
        Final.push_back(Churn.Create(I % 6 != 4, I % 6 != 5, {}));
    Churn.Sync();
    for (const auto& W : Final)
        std::printf("%u %d %d %s\n", W.Window, W.Mapped, W.Titled, W.Title.c_str());
    std::printf("CREATED %ld\nEND\n", Churn.Created());
    std::fflush(stdout);
    char Ch;
    while (::read(0, &Ch, 1) > 0) {
    }
    return 0;
}
