// The web readout on a program's command line, shared by dro and dro-sim: --web and
// --web-control are taken out of argv before the other options are read.
#pragma once
#include <cstdio>
#include <string>

#include "console/console.h"
#include "state/snapshot.h"
#include "web/server.h"

// Starts the server when --web was given. False with the message printed: a port in use or
// an address that cannot be bound ends the run before the screen starts.
inline bool start_web(web::server& server, const web::web_options& options, const char* program) {
    if (!options.asked) return true;
    std::string error;
    if (!server.start(options, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return false;
    }
    snapshot::set_menu_line("Web readout: " + server.url());
    return true;
}

// Where to open the page, on the plain console before the menu: the address, and a QR code
// of it for a phone, until a key is pressed.
inline void announce_web(const web::server& server) {
    if (!server.running()) return;
    const std::string url = server.url();
    std::string text = "The readout is on the web at\n\n    " + url + "\n\n";
    if (const std::string qr = web::qr_text(url); !qr.empty()) text += qr + "\n";
    text += "The main menu shows the address too. Press any key to continue...";
    console::plain_write(text);
    console::plain_wait_key();
}
