// Options by name at run time, the capture switch and the reset at the end of a run.

#include <set>
#include <stdexcept>

#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "config/config.h"
#include "config/onChange.h"
#include "config/valueCheck.h"

namespace {

const optionDescriptor& standardOption(const config::optionMap_t& options, const uniString::utf8& key)
{
    auto found = options.find(key);
    if (found == options.end())
        throw std::runtime_error("Unknown option " + logEscape(key.toStdString()));
    if (found->second.group != 0)
        throw std::runtime_error("The option " + logEscape(key.toStdString()) + " is not a standard option");
    return found->second;
}

} // namespace

config::text config::getOptions(const std::vector<text>& names, const optionFormatter& formatter) const
{
    stackLock guard(configLock);
    text result;
    for (const text& name : names) {
        const optionDescriptor& descriptor = standardOption(optionMap, name);
        auto pending = pendingChanges.find(name);
        const text value = pending != pendingChanges.end() ? pending->second : descriptor.valueToString(*this, 0);
        result += formatter(name, value);
    }
    return result;
}

void config::setOptions(const textMap& changes)
{
    stackLock guard(configLock);
    // every key and value is checked before anything changes, so a refused request changes nothing
    for (const auto& change : changes) {
        standardOption(optionMap, change.first);
        requireSingleLineValue(change.first, change.second);
        requireValueInRange(change.first, change.second);
    }
    std::set<optionDescriptor::notifyFn> notifications;
    for (const auto& change : changes) {
        const optionDescriptor& descriptor = optionMap.at(change.first);
        if (descriptor.valueToString(*this, 0) == change.second) {
            // setting a restart-only option back to its current value withdraws its pending change
            if (descriptor.restartRequired)
                pendingChanges.erase(change.first);
            continue;
        }
        if (descriptor.restartRequired == 0) {
            descriptor.assignFromString(*this, 0, change.second);
            notifications.insert(descriptor.onChange);
        } else {
            pendingChanges[change.first] = change.second;
        }
    }
    // a pending change is kept only while it differs from the value in use
    gRestartRequired = m_endpointsChanged || !pendingChanges.empty();
    for (onChange::notification notify : onChange::kRunOrder)
        if (notifications.count(notify))
            notify();
}

void config::setCaptureOn()
{
    stackLock guard(configLock);
    optionMap.at("capture").assignFromString(*this, 0, "1");
}

void config::setCaptureOff()
{
    stackLock guard(configLock);
    optionMap.at("capture").assignFromString(*this, 0, "0");
}

void config::resetAll()
{
    stackLock guard(configLock);
    for (auto& entry : optionMap)
        entry.second.reset(*this);
    m_loadMessages.clear();
    m_droppedLoadMessages = 0;
    pendingChanges.clear();
    m_endpointsChanged = false;
}
