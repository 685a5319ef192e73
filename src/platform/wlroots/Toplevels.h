// The compositor's windows as the standard toplevel list tells them
// (ext_foreign_toplevel_list_v1), with what wlroots' toplevel manager adds
// where it is offered (zwlr_foreign_toplevel_manager_v1): whether a window is
// minimised or active, and its parent.
//
// The two protocols share no id. A window of one is matched to a window of
// the other with the same app id and title that has no match yet, oldest with
// oldest: both announce windows in the order the compositor maps them. A
// match holds until either window closes, whatever their titles do later.
// Two windows with the same app id and title can only be told apart by that
// order; should a compositor announce them in different orders, the two swap
// their minimised state and parent, and nothing else.
#pragma once

#include "../wayland/WaylandLayer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ext_foreign_toplevel_handle_v1;
struct ext_foreign_toplevel_list_v1;
struct wl_output;
struct wl_seat;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace Platform::Wlroots {

struct TToplevel : Wayland::TWindowFacts {
    ext_foreign_toplevel_handle_v1* Handle = nullptr;
    // The output the window last entered, as wlroots' manager tells; empty
    // without it.
    std::string Output;
    // The compositor's name for it, unique for the session.
    std::string Identifier;
    // Its first state has arrived.
    bool Ready = false;
};

class TToplevels {
public:
    // Takes over both globals (Manager may be null); Changed runs after every
    // change that shows.
    TToplevels(ext_foreign_toplevel_list_v1* List, zwlr_foreign_toplevel_manager_v1* Manager,
               std::function<void()> Changed);
    ~TToplevels();
    TToplevels(const TToplevels&) = delete;
    TToplevels& operator=(const TToplevels&) = delete;

    // Every window whose first state has arrived, oldest first.
    std::vector<const TToplevel*> All() const;
    const TToplevel* Find(const std::string& Identifier) const;
    // What the toplevel manager says; false, or null, without it.
    bool Minimized(const TToplevel& W) const;
    const TToplevel* Parent(const TToplevel& W) const;
    // Brings the window back from minimised and activates it on Seat.
    void Activate(const TToplevel& W, wl_seat* Seat);
    // An output the compositor announced as the global Global, which the
    // manager's windows enter; taken over.
    void AddOutput(std::uint32_t Global, wl_output* Output);
    // The compositor removed the global: its output is let go of, and the
    // windows on it are on none until they enter another.
    void RemoveOutput(std::uint32_t Global);

private:
    struct TEntry;
    struct TManaged;
    struct TListeners;

    TEntry* ByHandle(const ext_foreign_toplevel_handle_v1* Handle);
    TManaged* ByManaged(const zwlr_foreign_toplevel_handle_v1* Handle);
    const TManaged* ManagedOf(const TToplevel& W) const;
    void Added(ext_foreign_toplevel_handle_v1* Handle);
    void Done(ext_foreign_toplevel_handle_v1* Handle);
    void Closed(ext_foreign_toplevel_handle_v1* Handle);
    void ManagedAdded(zwlr_foreign_toplevel_handle_v1* Handle);
    void ManagedDone(zwlr_foreign_toplevel_handle_v1* Handle);
    void ManagedClosed(zwlr_foreign_toplevel_handle_v1* Handle);
    void Match();

    ext_foreign_toplevel_list_v1* FList;
    zwlr_foreign_toplevel_manager_v1* FManager;
    std::function<void()> FChanged;
    std::uint64_t FNextOrder = 0;
    std::map<std::uint64_t, std::unique_ptr<TEntry>> FEntries;
    std::map<std::uint64_t, std::unique_ptr<TManaged>> FManaged;
    // The outputs with their names, and the globals they were bound from.
    std::map<wl_output*, std::string> FOutputs;
    std::map<std::uint32_t, wl_output*> FOutputGlobals;
};

} // namespace Platform::Wlroots
