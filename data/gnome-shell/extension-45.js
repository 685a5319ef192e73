// Twinpane's window list and global shortcuts: the entry for GNOME Shell 45
// and later, which load extensions as ES modules.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import {OBJECT_PATH, WindowList} from './windowlist.js';
import {Shortcuts} from './shortcuts.js';

export default class TwinpaneExtension extends Extension {
    enable() {
        this._list = new WindowList({Gio, GLib}, global, this.metadata['twinpane-programs'] ?? []);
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
