#pragma once
// Defaults that a deployment fixes when it builds the program: override any of them with -D at build time.

#ifndef VANDREL_DEFAULT_ADMIN_PASSWORD
#define VANDREL_DEFAULT_ADMIN_PASSWORD "plimty"
#endif

// endpoint source password, DJ cipher key and the server file's cipher key share this value
#ifndef VANDREL_DEFAULT_SOURCE_KEY
#define VANDREL_DEFAULT_SOURCE_KEY "kwimpo"
#endif

#ifndef VANDREL_DEFAULT_DJ_PASSWORD
#define VANDREL_DEFAULT_DJ_PASSWORD "brask"
#endif

#ifndef VANDREL_DEFAULT_DJ_BROADCASTS
#define VANDREL_DEFAULT_DJ_BROADCASTS "/home/vandrel/uploads/recorded/"
#endif

#ifndef VANDREL_DEFAULT_PLAYLISTS
#define VANDREL_DEFAULT_PLAYLISTS "/export/home/vandrel/playlist/"
#endif

#ifndef VANDREL_DEFAULT_ARCHIVE
#define VANDREL_DEFAULT_ARCHIVE "/export/home/vandrel/playlist/archived/"
#endif

#ifndef VANDREL_DEFAULT_STREAM_URL
#define VANDREL_DEFAULT_STREAM_URL "http://www.example.com"
#endif
