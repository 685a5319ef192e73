// Twinpane's global shortcuts, grabbed inside GNOME Shell for Twinpane alone.
// A Wayland program gets no key while another window has the focus; the shell
// grabs the combinations the program asks for and tells it, and nobody else,
// of each press. A caller's grabs are its own until it leaves the bus, or the
// extension is turned off.
//
// Shared by both forms of the extension's entry file, as windowlist.js is: a
// plain script with no imports, given what it uses by its caller.

var SHORTCUTS_INTERFACE = `
<node>
  <interface name="org.example.Twinpane.Shell.Shortcuts">
    <!-- Grabs each action's accelerator (Mutter's form: "<Control><Alt>2")
         for the caller, in place of the caller's earlier grabs; answers the
         actions whose accelerator the shell or another caller holds, or that
         names no key. An empty list lets go of them all. -->
    <method name="BindShortcuts">
      <arg name="accelerators" type="a{ss}" direction="in"/>
      <arg name="refused" type="as" direction="out"/>
    </method>
    <!-- A grabbed accelerator was pressed; sent to the caller that grabbed
         it only. -->
    <signal name="ShortcutPressed">
      <arg name="action" type="s"/>
    </signal>
  </interface>
</node>`;

var Shortcuts = class {
    // gi: {Gio, GLib, Meta, Shell}; shell: the shell's global object; wm: its
    // window manager (Main.wm), which lets a grab work in the shell's modes;
    // path: the object path the window list is exported at; whenAllowed:
    // (invocation, answer) that calls answer only for a caller allowed.
    constructor(gi, shell, wm, path, whenAllowed) {
        this._gi = gi;
        this._shell = shell;
        this._wm = wm;
        this._path = path;
        this._whenAllowed = whenAllowed;
        // Mutter's action id to the caller's unique name and its action.
        this._grabs = new Map();
        // A caller's unique name to the watch on it.
        this._callers = new Map();
        this._activatedId = 0;
        this._exported = null;
    }

    enable() {
        const {Gio} = this._gi;
        this._activatedId = this._shell.display.connect('accelerator-activated',
            (_display, action) => this._pressed(action));
        this._exported = Gio.DBusExportedObject.wrapJSObject(SHORTCUTS_INTERFACE, this);
        this._exported.export(Gio.DBus.session, this._path);
    }

    disable() {
        for (const caller of [...this._callers.keys()])
            this._release(caller);
        if (this._exported)
            this._exported.unexport();
        this._exported = null;
        if (this._activatedId)
            this._shell.display.disconnect(this._activatedId);
        this._activatedId = 0;
    }

    // Called by the bus for BindShortcuts: only for the programs allowed.
    BindShortcutsAsync([accelerators], invocation) {
        this._whenAllowed(invocation, () => {
            const {GLib} = this._gi;
            const caller = invocation.get_sender();
            this._release(caller);
            const refused = [];
            for (const [name, accelerator] of Object.entries(accelerators)) {
                if (!this._grab(caller, name, accelerator))
                    refused.push(name);
            }
            if (refused.length < Object.keys(accelerators).length)
                this._follow(invocation.get_connection(), caller);
            invocation.return_value(new GLib.Variant('(as)', [refused]));
        });
    }

    // False when the shell or another caller holds the accelerator, or it
    // names no key here.
    _grab(caller, name, accelerator) {
        const {Meta, Shell} = this._gi;
        const action = this._shell.display.grab_accelerator(accelerator,
            Meta.KeyBindingFlags.NONE);
        if (action === Meta.KeyBindingAction.NONE)
            return false;
        // Without this the shell keeps the key from the grab in every mode.
        this._wm.allowKeybinding(Meta.external_binding_name_for_action(action),
            Shell.ActionMode.NORMAL);
        this._grabs.set(action, {caller, name});
        return true;
    }

    _follow(connection, caller) {
        const {Gio} = this._gi;
        if (this._callers.has(caller))
            return;
        this._callers.set(caller, Gio.bus_watch_name_on_connection(connection, caller,
            Gio.BusNameWatcherFlags.NONE, null, () => this._release(caller)));
    }

    _release(caller) {
        const {Gio, Meta, Shell} = this._gi;
        for (const [action, grab] of [...this._grabs]) {
            if (grab.caller !== caller)
                continue;
            this._shell.display.ungrab_accelerator(action);
            this._wm.allowKeybinding(Meta.external_binding_name_for_action(action),
                Shell.ActionMode.NONE);
            this._grabs.delete(action);
        }
        const watch = this._callers.get(caller);
        if (watch)
            Gio.bus_unwatch_name(watch);
        this._callers.delete(caller);
    }

    _pressed(action) {
        const {Gio, GLib} = this._gi;
        const grab = this._grabs.get(action);
        if (!grab)
            return;
        Gio.DBus.session.emit_signal(grab.caller, this._path,
            'org.example.Twinpane.Shell.Shortcuts', 'ShortcutPressed',
            new GLib.Variant('(s)', [grab.name]));
    }
};
