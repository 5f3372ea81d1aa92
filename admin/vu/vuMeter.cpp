/*
 * Forwards the module's free functions to the objects that do the work. Level-stream calls go to
 * the process's one set of clients, image calls to the pair the caller passes in.
 */
#include "admin/vu/vuMeter.h"

#include "admin/vu/vuLevelStreams.h"

// No function here reads this pointer; they take a reference, so a caller must test it for null
// before dereferencing it.
vuImagePair* gVUImages = nullptr;

void vuPublishLevels(int left, int right) { vuLevelStreamClients().publish(left, right); }

void vuSetImageLevels(vuImagePair& pair, int left, int right) { pair.setLevels(left, right); }

void vuStartLevelStream(int periodMs, int socket) { vuLevelStreamClients().startStream(periodMs, socket); }

void vuEnable() { vuLevelStreamClients().enable(); }

void vuShutdown() { vuLevelStreamClients().shutdown(); }

void vuReloadImages(vuImagePair& pair, const std::string& directory, const std::string& suffix,
                    const std::string& mimeType) {
    pair.reload(directory, suffix, mimeType);
}

void vuResetImageClients(vuImagePair& pair) { pair.resetClients(); }

void vuAttachLeft(vuImagePair& pair, int socket) { pair.attachLeft(socket); }

void vuAttachRight(vuImagePair& pair, int socket) { pair.attachRight(socket); }
