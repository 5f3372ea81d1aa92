// Endpoint, DJ and playlist records built from the numbered options, and the endpoint edits.

#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "config/valueCheck.h"

namespace {

// Fallback name for a slot whose stored name is empty, such as endpoint3 for slot 3. getEndpoint
// and deleteEndpoint share it, so the name shown in a listing is also the one a delete request
// matches.
uniString::utf8 substituteName(uint64_t instance)
{
    return uniString::utf8("endpoint" + toString(static_cast<unsigned long long>(instance)));
}

} // namespace

// Fills the record from position n of the parallel option vectors. It takes no lock itself;
// getEndpoints and deleteEndpoint hold configLock around it. On false the record is left as the
// caller passed it.
bool config::getEndpoint(endpointConfig& endpoint, uint64_t n) const
{
    // A set password is what makes a slot exist. Without this test a gap between two numbered
    // endpoints would be returned as an endpoint made of defaults.
    if (!passwordIsSet(n))
        return false;
    endpoint.name = configValueAt(m_endpointname.values, n, default_endpointname());
    if (endpoint.name.empty())
        endpoint.name = substituteName(n);
    endpointConfig::encoderSettings_t& enc = endpoint.encoderSettings;
    enc.bitrate = configValueAt(m_bitrate.values, n, default_bitrate());
    enc.channels = configValueAt(m_channels.values, n, default_channels());
    enc.mp3mode = configValueAt(m_mp3mode.values, n, default_mp3mode());
    enc.mp3quality = configValueAt(m_mp3quality.values, n, default_mp3quality());
    enc.samplerate = configValueAt(m_samplerate.values, n, default_samplerate());
    enc.encoder = configValueAt(m_encoder.values, n, default_encoder());
    endpointConfig::outputSettings_t& out = endpoint.outputSettings;
    out.serverip = configValueAt(m_serverip.values, n, default_serverip());
    out.serverport = configValueAt(m_serverport.values, n, default_serverport());
    out.outprotocol = configValueAt(m_outprotocol.values, n, default_outprotocol());
    out.password = configValueAt(m_password.values, n, default_password());
    out.zintauth = configValueAt(m_zintauth.values, n, default_zintauth());
    // Kept as a number but handed out as a bool: a stored 5 reads as true, and setEndpoint would
    // write it back as 1.
    out.zintnewmetadata = configValueAt(m_zintnewmetadata.values, n, default_zintnewmetadata()) != 0;
    out.zintradiometadata = configValueAt(m_zintradiometadata.values, n, default_zintradiometadata()) != 0;
    out.zintstreamid = configValueAt(m_zintstreamid.values, n, default_zintstreamid());
    out.zintuserid = configValueAt(m_zintuserid.values, n, default_zintuserid());
    return true;
}

void config::getEndpoints(std::list<endpointConfig>& endpoints) const
{
    stackLock guard(configLock);
    endpoints.clear();
    // The length of the outprotocol vector bounds the slots and slot 0 is no endpoint, so a length
    // of 4 means slots 1 to 3.
    for (uint64_t n = 1; n < m_outprotocol.values.size(); ++n) {
        endpointConfig endpoint;
        if (getEndpoint(endpoint, n))
            endpoints.push_back(endpoint);
    }
}

std::list<endpointConfig> config::getEndpoints() const
{
    std::list<endpointConfig> endpoints;
    getEndpoints(endpoints);
    return endpoints;
}

// Positions in the vector are not slot numbers: gaps are dropped and counting starts at 0, so
// slots 1 and 3 end up at positions 0 and 1.
void config::getEndpointMap(std::vector<endpointConfig>& endpoints) const
{
    std::list<endpointConfig> listed;
    getEndpoints(listed);
    endpoints.assign(listed.begin(), listed.end());
}

// The reverse of getEndpoint, one setter per field. It checks nothing, so values from outside must
// pass the checks in setEndpointByName first.
void config::setEndpoint(const endpointConfig& endpoint, uint64_t n)
{
    const endpointConfig::encoderSettings_t& enc = endpoint.encoderSettings;
    const endpointConfig::outputSettings_t& out = endpoint.outputSettings;
    set_endpointname(n, endpoint.name);
    set_encoder(n, enc.encoder);
    set_bitrate(n, enc.bitrate);
    set_samplerate(n, enc.samplerate);
    set_channels(n, enc.channels);
    set_mp3quality(n, enc.mp3quality);
    set_mp3mode(n, enc.mp3mode);
    set_outprotocol(n, out.outprotocol);
    set_serverip(n, out.serverip);
    // The cast keeps the low 16 bits, so 65536 would be stored as 0.
    set_serverport(n, static_cast<uint16_t>(static_cast<uint32_t>(out.serverport) & 0xFFFFu));
    set_password(n, out.password);
    set_zintstreamid(n, out.zintstreamid);
    set_zintuserid(n, out.zintuserid);
    set_zintauth(n, out.zintauth);
    set_zintradiometadata(n, out.zintradiometadata ? 1 : 0);
    set_zintnewmetadata(n, out.zintnewmetadata ? 1 : 0);
}

// Built from the option defaults because a plain endpointConfig starts with zeros and empty text.
// deleteEndpoint uses it to fill a gap.
endpointConfig config::defaultEndpoint() const
{
    endpointConfig endpoint;
    endpoint.name = default_endpointname();
    // The order must follow the declaration of encoderSettings_t. Five of the values are plain
    // integers, so swapping two would still compile.
    endpoint.encoderSettings = {default_encoder(),    default_bitrate(),    default_samplerate(),
                                default_channels(),   default_mp3quality(), default_mp3mode()};
    endpoint.outputSettings.outprotocol = default_outprotocol();
    endpoint.outputSettings.serverip = default_serverip();
    endpoint.outputSettings.serverport = default_serverport();
    endpoint.outputSettings.password = default_password();
    endpoint.outputSettings.zintstreamid = default_zintstreamid();
    endpoint.outputSettings.zintuserid = default_zintuserid();
    endpoint.outputSettings.zintauth = default_zintauth();
    endpoint.outputSettings.zintradiometadata = default_zintradiometadata() != 0;
    endpoint.outputSettings.zintnewmetadata = default_zintnewmetadata() != 0;
    return endpoint;
}

// Overwrites the endpoint of that name, or appends one when no slot has it. The checks come before
// the lock and the first write, so a refused value leaves the stored options as they were.
void config::setEndpointByName(const endpointConfig& endpoint)
{
    requireSingleLineValue("endpointname", endpoint.name);
    requireSingleLineValue("encoder", endpoint.encoderSettings.encoder);
    requireSingleLineValue("serverip", endpoint.outputSettings.serverip);
    requireSingleLineValue("password", endpoint.outputSettings.password);
    requireSingleLineValue("zintuserid", endpoint.outputSettings.zintuserid);
    requireSingleLineValue("zintauth", endpoint.outputSettings.zintauth);
    // held to the file reader's range: a port of 70000 is refused, not stored as 4464. 0 is the port of a
    // record made of a name alone (nothing given), which cannot play until a port is set.
    if (endpoint.outputSettings.serverport != 0)
        requireValueInRange("serverport", uniString::utf8(std::to_string(endpoint.outputSettings.serverport)));

    stackLock guard(configLock);
    // The slot after the last one in use: a length of 3 means slots 1 and 2 exist and a new
    // endpoint gets 3. An empty vector gives 1, because slot 0 is not used for endpoints.
    const uint64_t slots = m_outprotocol.values.empty() ? 1 : m_outprotocol.values.size();
    uint64_t target = slots;
    for (uint64_t n = 1; n < slots; ++n) {
        if (configValueAt(m_endpointname.values, n, default_endpointname()) == endpoint.name) {
            target = n;
            break;
        }
    }
    setEndpoint(endpoint, target);
    m_endpointsChanged = true;
    gRestartRequired = true;
}

// Closes the hole by moving the later slots down, so the endpoints behind the removed one change
// their number. False means no slot had the name and nothing was changed.
bool config::deleteEndpoint(const text& name, endpointConfig& removed)
{
    stackLock guard(configLock);
    const uint64_t slots = m_outprotocol.values.size();
    if (slots <= 1)
        return false;
    uint64_t found = 0;
    for (uint64_t n = 1; n < slots && found == 0; ++n) {
        text slotName = configValueAt(m_endpointname.values, n, default_endpointname());
        if (slotName.empty())
            slotName = substituteName(n);
        if (slotName == name)
            found = n;
    }
    if (found == 0)
        return false;
    // Must come before the shift, which overwrites this slot.
    getEndpoint(removed, found);
    // With 4 slots and found at 2, j = 2 copies slot 3 down and j = 3 ends the loop. When the last
    // slot is the one removed, nothing is copied.
    for (uint64_t j = found; j + 2 <= slots; ++j) {
        endpointConfig next;
        if (getEndpoint(next, j + 1)) {
            setEndpoint(next, j);
        } else {
            // a missing slot moves down as a missing slot, never as an endpoint of zeros
            setEndpoint(defaultEndpoint(), j);
            // Has to follow setEndpoint, which writes a password into slot j as well.
            m_password.setFlags.erase(j);
        }
    }
    // The slot loops here stop at this vector's length, so shortening it takes the vacated last
    // slot out of view. The other option vectors keep their length.
    m_outprotocol.values.pop_back();
    m_endpointsChanged = true;
    gRestartRequired = true;
    return true;
}

// Takes no lock, so that write can call it while already holding configLock; getDJs is the locking
// entry.
config::djMap config::djAccounts() const
{
    djMap accounts;
    // Numbers without a login of their own are skipped and the walk goes on, so gaps in the
    // numbering are allowed.
    for (uint64_t i = 1; i < m_djlogin.values.size(); ++i) {
        if (!m_djlogin.setFlags.count(i))
            continue;
        djInfo account(configValueAt(m_djpriority.values, i, default_djpriority()),
                       configValueAt(m_djlogin.values, i, default_djlogin()),
                       configValueAt(m_djpassword.values, i, default_djpassword()));
        // Keyed by login: if djlogin_1 and djlogin_3 are equal, the account of number 3 replaces
        // that of number 1.
        accounts[account.name] = account;
    }
    return accounts;
}

config::djMap config::getDJs() const
{
    stackLock guard(configLock);
    return djAccounts();
}

// Like djAccounts it expects the caller to hold configLock. A name used twice keeps the path of
// the higher number.
config::textMap config::playlistRegistry() const
{
    textMap playlists;
    for (uint64_t i = 1; i < m_playlistfilename.values.size(); ++i) {
        const text name = configValueAt(m_playlistfilename.values, i, default_playlistfilename());
        const text path = configValueAt(m_playlistfilepath.values, i, default_playlistfilepath());
        // Unlike the DJ accounts, the list ends at the first number lacking a name or a path: with
        // 3 incomplete, 4 is not looked at.
        if (name.empty() || path.empty())
            break;
        playlists[name] = path;
    }
    return playlists;
}

config::textMap config::getPlaylists() const
{
    stackLock guard(configLock);
    return playlistRegistry();
}

// Empty text tells the caller that logging is off. Options that are not numbered are read at
// position 0.
config::text config::logFileIfEnabled() const
{
    stackLock guard(configLock);
    if (!configValueAt(m_log.values, 0, default_log()))
        return text();
    return configValueAt(m_logfile.values, 0, default_logfile());
}

// The screen log depends on the main log switch too, so turning log off silences both.
bool config::screenLogEnabled() const
{
    stackLock guard(configLock);
    return configValueAt(m_screenlog.values, 0, default_screenlog()) && configValueAt(m_log.values, 0, default_log());
}
