// Twinpane's window list, published from inside GNOME Shell on the session
// bus. Mutter tells no ordinary program about other programs' windows; this
// does, to Twinpane alone: every call is checked against the process that
// made it, whose executable must be one that metadata.json names.
//
// Shared by both forms of the extension's entry file. It is a plain script
// with no imports, so that the shell's older module loader (GNOME 43 and 44)
// and ES modules (GNOME 45 and later) can both load it; it gets what it uses
// from its caller.

var BUS_NAME = 'org.example.Twinpane.Shell';
var OBJECT_PATH = '/org/example/Twinpane/Shell';

var INTERFACE = `
<node>
  <interface name="org.example.Twinpane.Shell.Windows">
    <!-- The shell's windows, topmost first. Each has:
         id (t): what org.gnome.Mutter.ScreenCast.Session.RecordWindow takes
                 as window-id; title (s); wm-class (s): the WM class, or the
                 app id of a Wayland client; pid (u): 0 when unknown;
                 listed (b): whether the taskbar and the overview show it;
                 transient-for (t): the id of the window it belongs to, or 0;
                 minimized (b); focused (b): it has the keyboard focus;
                 demands-attention (b): it asked to be shown
                 and the shell said so instead; x, y, width, height (i): its
                 frame in the shell's coordinates. -->
    <method name="GetWindows">
      <arg name="windows" type="aa{sv}" direction="out"/>
    </method>
    <!-- The list, an order or a title changed. -->
    <signal name="Changed"/>
  </interface>
</node>`;

// What of a window is told, and the signals that say it changed.
const WINDOW_SIGNALS = [
    'notify::title', 'notify::wm-class', 'notify::skip-taskbar', 'notify::minimized',
    'size-changed', 'unmanaged',
];

var WindowList = class {
    // gi: {Gio, GLib}; shell: the shell's global object; programs: the full
    // paths of the executables that may ask.
    constructor(gi, shell, programs) {
        this._gi = gi;
        this._shell = shell;
        this._programs = new Set(programs);
        this._tracked = new Map();
        this._displaySignals = [];
        this._changePending = 0;
        this._nameId = 0;
        this._exported = null;
    }

    enable() {
        const {Gio} = this._gi;
        const display = this._shell.display;
        this._displaySignals = [
            display.connect('window-created', (_display, window) => {
                this._track(window);
                this._changed();
            }),
            display.connect('restacked', () => this._changed()),
            // Twinpane's commands name the window with the focus.
            display.connect('notify::focus-window', () => this._changed()),
        ];
        for (const window of this._windows())
            this._track(window);
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        const {Gio, GLib} = this._gi;
        if (this._nameId)
            Gio.bus_unown_name(this._nameId);
        this._nameId = 0;
        if (this._exported)
            this._exported.unexport();
        this._exported = null;
        for (const id of this._displaySignals)
            this._shell.display.disconnect(id);
        this._displaySignals = [];
        for (const [window, ids] of this._tracked)
            ids.forEach(id => window.disconnect(id));
        this._tracked.clear();
        if (this._changePending)
            GLib.source_remove(this._changePending);
        this._changePending = 0;
    }

    // Called by the bus for GetWindows: answers only the programs allowed.
    GetWindowsAsync(_parameters, invocation) {
        const {GLib} = this._gi;
        this.whenAllowed(invocation, () =>
            invocation.return_value(new GLib.Variant('(aa{sv})', [this._describe()])));
    }

    // Calls answer when the caller of the invocation is one of the programs
    // allowed, else answers it with an error.
    whenAllowed(invocation, answer) {
        const {Gio, GLib} = this._gi;
        invocation.get_connection().call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
            new GLib.Variant('(s)', [invocation.get_sender()]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                let allowed = false;
                try {
                    const [pid] = connection.call_finish(result).deepUnpack();
                    allowed = this._programs.has(GLib.file_read_link(`/proc/${pid}/exe`));
                } catch (e) {
                    allowed = false;
                }
                if (!allowed) {
                    invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                        'This extension answers Twinpane only');
                    return;
                }
                answer();
            });
    }

    // Topmost first; windows the shell draws for itself are not windows here.
    _windows() {
        const windows = this._shell.get_window_actors()
            .map(actor => actor.meta_window)
            .filter(window => window && !window.is_override_redirect());
        return this._shell.display.sort_windows_by_stacking(windows).reverse();
    }

    _describe() {
        const {GLib} = this._gi;
        return this._windows().map(window => {
            const frame = window.get_frame_rect();
            const parent = window.get_transient_for();
            const pid = window.get_pid();
            return {
                'id': new GLib.Variant('t', window.get_id()),
                'title': new GLib.Variant('s', window.get_title() ?? ''),
                'wm-class': new GLib.Variant('s', window.get_wm_class() ?? ''),
                'pid': new GLib.Variant('u', pid > 0 ? pid : 0),
                'listed': new GLib.Variant('b', !window.is_skip_taskbar()),
                'transient-for': new GLib.Variant('t', parent ? parent.get_id() : 0),
                'minimized': new GLib.Variant('b', window.minimized),
                'focused': new GLib.Variant('b', window.has_focus()),
                'demands-attention': new GLib.Variant('b', window.demands_attention),
                'x': new GLib.Variant('i', frame.x),
                'y': new GLib.Variant('i', frame.y),
                'width': new GLib.Variant('i', frame.width),
                'height': new GLib.Variant('i', frame.height),
            };
        });
    }

    _track(window) {
        if (this._tracked.has(window) || window.is_override_redirect())
            return;
        this._tracked.set(window, WINDOW_SIGNALS.map(name => window.connect(name, () => {
            if (name === 'unmanaged') {
                this._tracked.get(window)?.forEach(id => window.disconnect(id));
                this._tracked.delete(window);
            }
            this._changed();
        })));
    }

    // One signal for a burst of changes, once the shell is idle.
    _changed() {
        const {GLib} = this._gi;
        if (this._changePending)
            return;
        this._changePending = GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, () => {
            this._changePending = 0;
            this._exported?.emit_signal('Changed', null);
            return GLib.SOURCE_REMOVE;
        });
    }
};
