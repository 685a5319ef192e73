// What every desktop layer owes the program, whatever its display server: one
// set of cases, run against each layer that can run here through a driver
// that makes windows on that layer's desktop.
#pragma once

#include "../../src/platform/Platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace LayerCases {

using Platform::NativeUInt;

// Makes and changes windows of another process on one layer's desktop. The
// executable makes one driver, which brings up the desktop and installs the
// layer, and drops it after the last case.
class TLayerDriver {
public:
    virtual ~TLayerDriver() = default;

    // Why no window of this desktop can be made to belong to another; empty
    // when one can.
    virtual std::string NoOwnedWindows() const { return {}; }
    // Why the desktop tells no window's process; empty when it does.
    virtual std::string NoProcessIds() const { return {}; }

    // A new window with this title; its handle once the layer lists it, 0
    // when it never did.
    virtual NativeUInt OpenWindow(const std::string& Title) = 0;
    // The same for a window that belongs to Owner, which OpenWindow made.
    virtual NativeUInt OpenOwnedWindow(NativeUInt Owner, const std::string& Title) = 0;
    // Returns once the display server has the new title; false when refused.
    virtual bool SetTitle(NativeUInt Window, const std::string& Title) = 0;
    // Returns once the layer no longer lists the window; false when it still
    // does.
    virtual bool Close(NativeUInt Window) = 0;
    // Closes whatever this driver made and is still open.
    virtual void CloseAll() = 0;
    // The process that made one of this driver's windows.
    virtual std::uint32_t ProcessOf(NativeUInt Window) = 0;
    // A shown window of the test's own, as the destination of mirrors.
    virtual NativeUInt OwnWindow() = 0;
    // Lets the layer handle what arrived, waiting a little for more.
    virtual void Pump() = 0;
};

// Whether the layer lists the window now.
bool Listed(NativeUInt Window);
// Pumps the driver until Done holds or a generous deadline passes; true when
// Done held.
bool PumpUntil(TLayerDriver& Driver, const std::function<bool()>& Done);

// Runs every case with the driver MakeDriver makes; main's return value.
int RunCases(int Argc, char** Argv, std::function<std::unique_ptr<TLayerDriver>()> MakeDriver);

} // namespace LayerCases
