// Starting with the session: an XDG autostart entry that runs this program
// hidden. The entry is the whole state: nothing of it is kept elsewhere.
#pragma once

#include <string>

// <config>/autostart/twinpane.desktop; empty without a configuration folder.
std::u16string AutostartPath();
// Whether the entry exists and runs this program (a file that runs another
// path does not count).
bool AutostartEnabled();
// Writes the entry, or removes it; false when that failed.
bool SetAutostart(bool On);

// The entry as it is written for the executable at Program.
std::string AutostartEntry(const std::u16string& Program);
// The program an entry's Exec line runs, unquoted as desktop entries quote;
// empty when the entry has no such line.
std::u16string AutostartProgram(const std::string& Entry);
