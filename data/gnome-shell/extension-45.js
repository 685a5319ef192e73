// Twinpane's window list: the entry for GNOME Shell 45 and later, which load
// extensions as ES modules.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import {WindowList} from './windowlist.js';

export default class TwinpaneExtension extends Extension {
    enable() {
        this._list = new WindowList({Gio, GLib}, global, this.metadata['twinpane-programs'] ?? []);
        this._list.enable();
    }

    disable() {
        this._list?.disable();
        this._list = null;
    }
}
