/*
 * Expands the option table several times into the configuration's per-option code: built-in
 * defaults, typed accessors, and descriptors filed by name in two maps. A typed accessor and a
 * descriptor reach the same value vector and fall back to the same default function, so both
 * report the same value. The constructor fills the maps, so operations by name work as soon as the
 * object exists. The public accessors take configLock; the endpoint setters and the server-file
 * accessors leave that to their caller, because the lock is not recursive.
 */
#include "config/config.h"

#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "config/onChange.h"

// setOptions recomputes this from m_endpointsChanged and the pending changes, so putting the last
// pending option back to its value in use clears it again, unless an endpoint has changed.
std::atomic<bool> gRestartRequired{false};

namespace {

// The six per-option operations, written once per kind and instance form over the option's storage.
template <class Kind, bool Multi>
optionDescriptor describe(optionValues<Kind> config::*member, typename Kind::value_type (*defaultValue)(),
                          optionDescriptor::notifyFn notify, int32_t restart, int32_t group)
{
    // A single option folds every index to element 0. Only numbered options record a set flag,
    // because growing the vector creates elements nobody stored: assigning instance 3 first also
    // brings elements 0 to 2 into being, and the flag tells them apart.
    auto assign = [member, defaultValue](config& c, uint64_t index, const uniString::utf8& text) {
        optionValues<Kind>& store = c.*member;
        if (!Multi)
            index = 0;
        assignValueAt<Kind>(store.values, index, text, defaultValue());
        if (Multi)
            store.setFlags[index] = true;
    };
    // A missing element reads as the default, so the text alone does not tell an unset option from
    // one set to its default.
    auto toText = [member, defaultValue](const config& c, uint64_t index) {
        return Kind::toText(configValueAt((c.*member).values, Multi ? index : 0, defaultValue()));
    };
    // Element 0 is counted too: a numbered option holding instances 1 and 2 reports 3, and 0 while
    // nothing is stored. A single option reports 1 even while its vector is empty.
    auto count = [member](const config& c) -> uint64_t { return Multi ? (c.*member).values.size() : 1; };
    auto multi = [](const config&) { return Multi; };
    auto defaultText = [defaultValue](const config&) { return Kind::toText(defaultValue()); };
    // Values and flags are cleared together; a flag left behind would keep passwordIsSet true for
    // an instance whose value is gone.
    auto reset = [member](config& c) {
        (c.*member).values.clear();
        (c.*member).setFlags.clear();
    };
    return optionDescriptor(assign, toText, notify, count, multi, defaultText, reset, restart, group);
}

// Typed counterpart of a numbered option's assign operation, without the conversion from text. It
// must set the flag as well, or an endpoint stored through a setter would not count as existing.
template <class Kind>
void storeTyped(optionValues<Kind>& store, uint64_t index, const typename Kind::value_type& value,
                const typename Kind::value_type& defaultValue)
{
    setValueAt(store.values, index, value, defaultValue);
    store.setFlags[index] = true;
}

} // namespace

// ---- built-in defaults ----
#define VANDREL_OPTION_AS(key, accessor, kind, def, group, restart, notification) \
    optionKind::kind::value_type config::default_##key() { return optionKind::kind::value_type(def); }
#define VANDREL_OPTION_UNREAD(key, kind, def, group, restart, notification) \
    optionKind::kind::value_type config::default_##key() { return optionKind::kind::value_type(def); }
#define VANDREL_ENDPOINT_OPTION(key, kind, def) \
    optionKind::kind::value_type config::default_##key() { return optionKind::kind::value_type(def); }
#define VANDREL_LIST_OPTION(key, kind, def, group, restart, notification) \
    optionKind::kind::value_type config::default_##key() { return optionKind::kind::value_type(def); }
// The separate prefix lets one key appear both here and among the ordinary options, each with its
// own default.
#define VANDREL_SERVER_OPTION(key, kind, def) \
    optionKind::kind::value_type config::defaultServer_##key() { return optionKind::kind::value_type(def); }
#define VANDREL_SERVER_LIST_OPTION(key, kind, def) \
    optionKind::kind::value_type config::defaultServer_##key() { return optionKind::kind::value_type(def); }
#include "config/optionTable.h"

// ---- accessors ----
#define VANDREL_OPTION_AS(key, accessor, kind, def, group, restart, notification) \
    optionKind::kind::value_type config::accessor() const                        \
    {                                                                             \
        stackLock guard(configLock);                                              \
        return configValueAt(m_##key.values, 0, default_##key());                 \
    }
// An option of this form has storage, a default and a descriptor but no accessor, so its value is
// read by name.
#define VANDREL_OPTION_UNREAD(key, kind, def, group, restart, notification)
// The getter locks and the setter does not: the setter runs inside operations that already hold
// configLock, and those must not call the getter.
#define VANDREL_ENDPOINT_OPTION(key, kind, def)                                   \
    optionKind::kind::value_type config::key(uint64_t instance) const             \
    {                                                                             \
        stackLock guard(configLock);                                              \
        return configValueAt(m_##key.values, instance, default_##key());          \
    }                                                                             \
    void config::set_##key(uint64_t instance, const optionKind::kind::value_type& value) \
    {                                                                             \
        storeTyped(m_##key, instance, value, default_##key());                    \
    }
#define VANDREL_LIST_OPTION(key, kind, def, group, restart, notification)         \
    optionKind::kind::value_type config::key(uint64_t instance) const             \
    {                                                                             \
        stackLock guard(configLock);                                              \
        return configValueAt(m_##key.values, instance, default_##key());          \
    }
#define VANDREL_SERVER_OPTION(key, kind, def)                                     \
    optionKind::kind::value_type config::server_##key() const                     \
    {                                                                             \
        return configValueAt(m_server_##key.values, 0, defaultServer_##key());    \
    }
#define VANDREL_SERVER_LIST_OPTION(key, kind, def)                                \
    optionKind::kind::value_type config::server_##key(uint64_t instance) const    \
    {                                                                             \
        return configValueAt(m_server_##key.values, instance, defaultServer_##key()); \
    }
#include "config/optionTable.h"

config::config()
{
    registerOptions();
}

config::~config() = default;

void config::registerOptions()
{
// The key's spelling in the table becomes its lookup name, so renaming a key there also renames
// the option for callers that look it up by name.
#define VANDREL_OPTION_AS(key, accessor, kind, def, group, restart, notification) \
    optionMap[#key] = describe<optionKind::kind, false>(&config::m_##key, &config::default_##key, \
                                                        &onChange::notification, restart, group);
#define VANDREL_OPTION_UNREAD(key, kind, def, group, restart, notification) \
    VANDREL_OPTION_AS(key, key, kind, def, group, restart, notification)
// Group 1 keeps endpoint options out of getOptions and setOptions, which refuse every group but 0.
#define VANDREL_ENDPOINT_OPTION(key, kind, def) \
    optionMap[#key] = describe<optionKind::kind, true>(&config::m_##key, &config::default_##key, &onChange::none, 1, 1);
#define VANDREL_LIST_OPTION(key, kind, def, group, restart, notification) \
    optionMap[#key] = describe<optionKind::kind, true>(&config::m_##key, &config::default_##key, \
                                                       &onChange::notification, restart, group);
// Server-file options go into their own map, so a key present in both families does not overwrite
// the ordinary entry.
#define VANDREL_SERVER_OPTION(key, kind, def) \
    serverOptionMap[#key] = describe<optionKind::kind, false>(&config::m_server_##key, &config::defaultServer_##key, \
                                                              &onChange::none, 0, 1);
#define VANDREL_SERVER_LIST_OPTION(key, kind, def) \
    serverOptionMap[#key] = describe<optionKind::kind, true>(&config::m_server_##key, &config::defaultServer_##key, \
                                                             &onChange::none, 0, 1);
#include "config/optionTable.h"
}

bool config::passwordIsSet(uint64_t instance) const
{
    // The flag decides, not the text, so a stored empty password still counts as set.
    return m_password.setFlags.count(instance) != 0;
}

config::text config::configFileName() const
{
    stackLock guard(configLock);
    return configFilePath.empty() ? text() : configFilePath[0];
}

uint64_t config::endpointSlotCount() const
{
    stackLock guard(configLock);
    // The size includes element 0: endpoints 1 and 2 give 3, so a loop from 1 up to but excluding
    // this count visits both, and the 1 for an empty vector makes it visit none.
    return m_outprotocol.values.empty() ? 1 : m_outprotocol.values.size();
}

void config::addLoadMessage(const text& message)
{
    if (m_loadMessages.size() < maxLoadMessages)
        m_loadMessages.push_back(message);
    else
        ++m_droppedLoadMessages;
}

void config::closeLoadMessages()
{
    if (m_droppedLoadMessages == 0)
        return;
    // The summary is added past the limit on purpose: of 1003 messages, 1000 are kept and this
    // line reports 3, leaving 1001 entries.
    m_loadMessages.push_back(
        text("[CONFIG] " + toString(static_cast<unsigned long long>(m_droppedLoadMessages)) + " more messages dropped"));
    // Zeroed so that closing again without new drops adds no second summary.
    m_droppedLoadMessages = 0;
}

// Returns a copy, so the caller can walk the list after the lock is released.
std::list<config::text> config::loadMessageList() const
{
    stackLock guard(configLock);
    return m_loadMessages;
}

// Defined last in this file so that it is constructed after everything above it.
config gOptions;
