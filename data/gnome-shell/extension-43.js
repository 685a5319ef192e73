// Twinpane's window list and global shortcuts: the entry for GNOME Shell 43
// and 44, which load extensions with their own module loader.
/* exported init */
const {Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;
const Me = imports.misc.extensionUtils.getCurrentExtension();
const {OBJECT_PATH, WindowList} = Me.imports.windowlist;
const {Shortcuts} = Me.imports.shortcuts;

class Extension {
    enable() {
        this._list = new WindowList({Gio, GLib}, global, Me.metadata['twinpane-programs'] ?? []);
        // On the bus before the window list takes its name, which tells the
        // program that both are there.
        this._shortcuts = new Shortcuts({Gio, GLib, Meta, Shell}, global, Main.wm, OBJECT_PATH,
            (invocation, answer) => this._list.whenAllowed(invocation, answer));
        this._shortcuts.enable();
        this._list.enable();
    }

    disable() {
        this._list?.disable();
        this._list = null;
        this._shortcuts?.disable();
        this._shortcuts = null;
    }
}

function init() {
    return new Extension();
}
