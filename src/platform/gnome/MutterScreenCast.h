// One window or monitor streamed by Mutter's screen-cast service
// (org.gnome.Mutter.ScreenCast): a session of its own with one stream,
// started at once and stopped with the object. Every call is made without
// waiting; the answers come with the event loop.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform::Gnome {

// What to stream: the window with this id (as the shell extension tells
// it), or else the monitor on this connector.
struct TCastTarget {
    std::uint64_t WindowId = 0;
    QString Connector;
    // The pointer comes beside the frames (cursor metadata), else not at all.
    bool Pointer = false;
};

class TWindowCast final : public QObject {
    Q_OBJECT
public:
    // OnNode gets the PipeWire node once Mutter streams the target; OnEnded
    // runs once when Mutter will not stream it (any more): the window went,
    // it was refused, or the shell ended the session. The object may be
    // deleted from within either.
    TWindowCast(TCastTarget Target, std::function<void(std::uint32_t)> OnNode,
                std::function<void()> OnEnded);
    ~TWindowCast() override;
    TWindowCast(const TWindowCast&) = delete;
    TWindowCast& operator=(const TWindowCast&) = delete;

private slots:
    void StreamAdded(uint Node);
    void Closed();

private:
    struct TState;
    void Record();
    void Ended();

    // Shared with the calls under way, which stop a session that is made
    // after the object has gone.
    std::shared_ptr<TState> FState;
    TCastTarget FTarget;
    std::function<void(std::uint32_t)> FOnNode;
    std::function<void()> FOnEnded;
};

} // namespace Platform::Gnome
