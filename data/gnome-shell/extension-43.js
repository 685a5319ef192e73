// Twinpane's window list: the entry for GNOME Shell 43 and 44, which load
// extensions with their own module loader.
/* exported init */
const {Gio, GLib} = imports.gi;
const Me = imports.misc.extensionUtils.getCurrentExtension();
const {WindowList} = Me.imports.windowlist;

class Extension {
    enable() {
        this._list = new WindowList({Gio, GLib}, global, Me.metadata['twinpane-programs'] ?? []);
        this._list.enable();
    }

    disable() {
        this._list?.disable();
        this._list = null;
    }
}

function init() {
    return new Extension();
}
