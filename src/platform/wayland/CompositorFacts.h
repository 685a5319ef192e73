// What a log needs to know of the compositor: its program and the globals it
// offers, with their versions.
#pragma once

#include <QLoggingCategory>
#include <string>

namespace Platform::Wayland {

// "Compositor: ..." and "Globals: ..." lines: the compositor's program and
// every global it offers, with their versions. Costs a connection and a
// round trip.
std::string DescribeCompositor();

// Logs, at info level in Log, the compositor's program and every global it
// offers. Costs a connection and a round trip, and only when Log shows info.
void LogCompositor(const QLoggingCategory& Log);

} // namespace Platform::Wayland
