#pragma once
// Every setting of the process. One instance, gOptions, exists before main runs.
//
// Each option is a vector of values: a single option uses element 0; instance N of a numbered option is
// element N (numbered from 1), element 0 of a numbered option only holds the default. An accessor named after
// the option returns the built-in default exactly when the element does not exist.
//
// Locking: configLock is not recursive. The public accessors and the operations marked "locked" take it
// themselves; everything the configuration does internally runs with it held and uses only the unlocked
// primitives. While it is held, only the main event queue's lock (and the logger's queue lock) may be taken.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/files/fileFingerprint.h"
#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "config/buildDefaults.h"
#include "config/djInfo.h"
#include "config/endpointConfig.h"
#include "config/optionDescriptor.h"
#include "config/optionKinds.h"
#include "config/optionValues.h"

class safeFileReplace;

// set when a restart-only option or an endpoint is changed at run time; the run function clears it at start
extern std::atomic<bool> gRestartRequired;

class config {
public:
    using text = uniString::utf8;
    using optionMap_t = std::map<uniString::utf8, optionDescriptor>;
    using textMap = std::map<uniString::utf8, uniString::utf8>;
    using djMap = std::map<uniString::utf8, djInfo>;
    using optionFormatter = std::function<uniString::utf8(const uniString::utf8& key, const uniString::utf8& value)>;

    config();
    ~config();
    config(const config&) = delete;
    config& operator=(const config&) = delete;

    // ---- accessors (each takes configLock) ----
#define VANDREL_OPTION_AS(key, accessor, kind, def, group, restart, notification) \
    optionKind::kind::value_type accessor() const;
#define VANDREL_OPTION_UNREAD(key, kind, def, group, restart, notification)
#define VANDREL_ENDPOINT_OPTION(key, kind, def) optionKind::kind::value_type key(uint64_t instance) const;
#define VANDREL_LIST_OPTION(key, kind, def, group, restart, notification) \
    optionKind::kind::value_type key(uint64_t instance) const;
#define VANDREL_SERVER_OPTION(key, kind, def)
#define VANDREL_SERVER_LIST_OPTION(key, kind, def)
#include "config/optionTable.h"

    text configFileName() const;
    // under configLock: the size of the outprotocol vector, or 1 when it is empty
    uint64_t endpointSlotCount() const;
    // under configLock: a copy of the messages the loaders collected
    std::list<text> loadMessageList() const;
    std::list<text> loadMessages() const { return loadMessageList(); }

    // ---- loading ----
    // reads the main file, the inherited server file, derives the endpoints and fixes up logging. Locked.
    bool loadAll(const text& path);
    // loads the first name and gives the rest back
    std::vector<text> loadFromArgs(const std::vector<text>& names);
    // lists ./*.conf, reads the operator's choice from standard input (or the given stream) and loads it
    bool chooseConfigFile();
    bool chooseConfigFile(std::istream& answers);
    // why the file cannot be read as the configuration file ("is not a regular file", "is larger than
    // 16 MiB", "is not readable: " and the system's text); empty when it can. missing: nothing is there.
    static std::string fileProblem(const text& path, bool& missing);
    static bool fileExists(const text& path);

    // ---- options by name ----
    text getOptions(const std::vector<text>& names, const optionFormatter& formatter) const; // locked
    void setOptions(const textMap& changes);                                                 // locked
    void setCaptureOn();  // locked
    void setCaptureOff(); // locked
    void resetAll();      // locked

    // ---- lists ----
    void getEndpoints(std::list<endpointConfig>& endpoints) const;     // locked
    void getEndpointMap(std::vector<endpointConfig>& endpoints) const; // locked
    std::list<endpointConfig> getEndpoints() const;                    // locked
    void setEndpointByName(const endpointConfig& endpoint);            // locked
    bool deleteEndpoint(const text& name, endpointConfig& removed);    // locked
    djMap getDJs() const;                                              // locked
    textMap getPlaylists() const;                                      // locked
    text logFileIfEnabled() const;                                     // locked
    bool screenLogEnabled() const;                                     // locked
    static text emptyString() { return text(); }

    // a file that names thousands of bad lines costs a bounded list: then one "N more messages dropped"
    static constexpr std::size_t maxLoadMessages = 1000;
    // a configuration file (main, include or inherited server file) larger than this is refused by name
    static constexpr uint64_t maxFileBytes = 16u * 1024u * 1024u;

    // ---- writer ----
    // saves the configuration into the file it was loaded from
    void write();
    // where write takes the registered playlists and the DJ accounts of a run from; a list without a
    // provider is written from the configuration itself. The providers are called outside the lock.
    struct listProviders {
        std::function<textMap()> playlists;
        std::function<djMap()> djs;
    };
    void setListProviders(listProviders providers); // locked

    // ---- the registry (never changes after construction, so it is read without the lock) ----
    const optionMap_t& optionRegistry() const { return optionMap; }
    const optionMap_t& serverOptionRegistry() const { return serverOptionMap; }

    // unlocked: true when instance N of the endpoint password was ever stored (the endpoint exists)
    bool passwordIsSet(uint64_t instance) const;

private:
    // the value vectors
#define VANDREL_OPTION_AS(key, accessor, kind, def, group, restart, notification) \
    optionValues<optionKind::kind> m_##key;
#define VANDREL_OPTION_UNREAD(key, kind, def, group, restart, notification) optionValues<optionKind::kind> m_##key;
#define VANDREL_ENDPOINT_OPTION(key, kind, def) optionValues<optionKind::kind> m_##key;
#define VANDREL_LIST_OPTION(key, kind, def, group, restart, notification) optionValues<optionKind::kind> m_##key;
#define VANDREL_SERVER_OPTION(key, kind, def) optionValues<optionKind::kind> m_server_##key;
#define VANDREL_SERVER_LIST_OPTION(key, kind, def) optionValues<optionKind::kind> m_server_##key;
#include "config/optionTable.h"

    // the built-in defaults, one function per option, so growth, reads and the descriptors share one value
#define VANDREL_OPTION_AS(key, accessor, kind, def, group, restart, notification) \
    static optionKind::kind::value_type default_##key();
#define VANDREL_OPTION_UNREAD(key, kind, def, group, restart, notification) \
    static optionKind::kind::value_type default_##key();
#define VANDREL_ENDPOINT_OPTION(key, kind, def) static optionKind::kind::value_type default_##key();
#define VANDREL_LIST_OPTION(key, kind, def, group, restart, notification) \
    static optionKind::kind::value_type default_##key();
#define VANDREL_SERVER_OPTION(key, kind, def) static optionKind::kind::value_type defaultServer_##key();
#define VANDREL_SERVER_LIST_OPTION(key, kind, def) static optionKind::kind::value_type defaultServer_##key();
#include "config/optionTable.h"

    // typed setters of the endpoint family: store and mark the instance as set (lock held)
#define VANDREL_OPTION_AS(key, accessor, kind, def, group, restart, notification)
#define VANDREL_OPTION_UNREAD(key, kind, def, group, restart, notification)
#define VANDREL_ENDPOINT_OPTION(key, kind, def) \
    void set_##key(uint64_t instance, const optionKind::kind::value_type& value);
#define VANDREL_LIST_OPTION(key, kind, def, group, restart, notification)
#define VANDREL_SERVER_OPTION(key, kind, def)
#define VANDREL_SERVER_LIST_OPTION(key, kind, def)
#include "config/optionTable.h"

    // server-file values (lock held)
#define VANDREL_OPTION_AS(key, accessor, kind, def, group, restart, notification)
#define VANDREL_OPTION_UNREAD(key, kind, def, group, restart, notification)
#define VANDREL_ENDPOINT_OPTION(key, kind, def)
#define VANDREL_LIST_OPTION(key, kind, def, group, restart, notification)
#define VANDREL_SERVER_OPTION(key, kind, def) optionKind::kind::value_type server_##key() const;
#define VANDREL_SERVER_LIST_OPTION(key, kind, def) optionKind::kind::value_type server_##key(uint64_t instance) const;
#include "config/optionTable.h"

    // the unlocked forms of the configuration's own operations (configLock held)
    bool getEndpoint(endpointConfig& endpoint, uint64_t instance) const;
    void setEndpoint(const endpointConfig& endpoint, uint64_t instance);
    bool load(const text& path, bool promptFollows);
    bool loadInherited(const text& path, bool abortFollows);

    void registerOptions();
    // the files being read and whether a stop ended the reading (the reader's own)
    struct loadPass;
    bool loadFile(const text& path, bool promptFollows, loadPass& pass);
    void loadStatement(const std::string& line, uint64_t lineNumber, const text& path, loadPass& pass);
    void nameUnnamedEndpoints();
    void deriveEndpoints(const text& serverPath);
    void fixUpLogging(bool mainFileRead);
    void emptyServerValues();
    endpointConfig defaultEndpoint() const;
    djMap djAccounts() const;
    void writeLocked(const textMap& playlists, const djMap& djAccounts);
    static void writeLine(const std::string& key, const text& value, safeFileReplace& file, const text& path);
    textMap playlistRegistry() const;
    // keeps at most maxLoadMessages; the rest are counted and summed up by closeLoadMessages
    void addLoadMessage(const text& message);
    void closeLoadMessages();

    mutable Wexo_namespace::mutex configLock;
    optionMap_t optionMap;
    optionMap_t serverOptionMap;
    std::list<text> m_loadMessages;
    uint64_t m_droppedLoadMessages = 0;
    textMap pendingChanges;
    // an endpoint was set or deleted since the start: only a restart applies it
    bool m_endpointsChanged = false;
    std::vector<text> configFilePath;
    // the main file as the station last read or wrote it: a file changed since is not overwritten
    fileFingerprint m_fileSeen;
    listProviders m_listProviders;
};

extern config gOptions;
