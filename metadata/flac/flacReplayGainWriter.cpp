/*
 * Adds a track gain to a FLAC file by editing its metadata through libFLAC, with stdio callbacks
 * over an open stream. FLAC_addReplayGain first walks the block headers to bound the memory
 * needed, then loads the metadata chain and appends the entry to the first comment block, or to a
 * new block at the end. writeChain then saves the chain in place or through a temporary file that
 * replaces the path. The size check has to precede the chain read and leaves the stream rewound
 * for it. Failures are thrown as std::runtime_error, while smart pointers release the libFLAC
 * objects.
 */
#include "metadata/flac/flacReplayGainWriter.h"

#include <FLAC/metadata.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "base/files/regularFile.h"
#include "base/files/temporaryFile.h"

namespace {

size_t readCallback(void* ptr, size_t size, size_t count, FLAC__IOHandle handle)
{
    return std::fread(ptr, size, count, static_cast<std::FILE*>(handle));
}

size_t writeCallback(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle)
{
    return std::fwrite(ptr, size, count, static_cast<std::FILE*>(handle));
}

// fseeko takes an off_t, which on some platforms is wider than the long of fseek, so large files
// stay reachable.
int seekCallback(FLAC__IOHandle handle, FLAC__int64 offset, int whence)
{
    return ::fseeko(static_cast<std::FILE*>(handle), static_cast<off_t>(offset), whence);
}

FLAC__int64 tellCallback(FLAC__IOHandle handle)
{
    return ::ftello(static_cast<std::FILE*>(handle));
}

int eofCallback(FLAC__IOHandle handle)
{
    return std::feof(static_cast<std::FILE*>(handle));
}

// The last slot is the close callback. It is null so that libFLAC cannot close a stream:
// writeChain still flushes and syncs the file after the write. The same table serves the temporary
// stream.
const FLAC__IOCallbacks fileCallbacks = {readCallback, writeCallback, seekCallback, tellCallback, eofCallback,
                                         nullptr};

// Deleting the chain also deletes the blocks in it, so a block must never be owned by the chain
// and by an objectDeleter pointer at once.
struct chainDeleter {
    void operator()(FLAC__Metadata_Chain* chain) const { FLAC__metadata_chain_delete(chain); }
};
struct iteratorDeleter {
    void operator()(FLAC__Metadata_Iterator* iterator) const { FLAC__metadata_iterator_delete(iterator); }
};
struct objectDeleter {
    void operator()(FLAC__StreamMetadata* object) const { FLAC__metadata_object_delete(object); }
};

// Reading the status also resets it to OK in libFLAC, so call this once per failure.
std::string statusText(FLAC__Metadata_Chain* chain)
{
    return FLAC__Metadata_ChainStatusString[FLAC__metadata_chain_status(chain)];
}

// Takes the caller's file by reference because the temporary-file path closes it; after a return
// from that path the caller's handle is empty.
void writeChain(const std::string& path, uniqueFile& file, FLAC__Metadata_Chain* chain)
{
    const std::string function = "FLACwritechain";
    // The true here means that padding may be used up, and it must equal the argument of the write
    // calls below, or the answer would not fit the write. For example, REPLAYGAIN_TRACK_GAIN=-6.50
    // dB is 30 bytes plus a 4-byte length, so the block grows by 34 bytes, which a final padding
    // block of 34 bytes can absorb without moving the audio.
    if (!FLAC__metadata_chain_check_if_tempfile_needed(chain, true)) {
        if (!FLAC__metadata_chain_write_with_callbacks(chain, true, file.get(), fileCallbacks))
            throw std::runtime_error(function + " write failed for file " + path + " " + statusText(chain));
        // The order matters: fflush moves the stdio buffer to the system, and fsync then waits for
        // the device. A write error that stdio had deferred shows up here.
        if (std::fflush(file.get()) != 0 || ::fsync(fileno(file.get())) != 0)
            throw std::runtime_error(function + " write failed for file " + path);
        return;
    }
    temporaryFile temporary(path + "_flac_tmp_" + std::to_string(std::rand()), path);
    const std::string& name = temporary.name();
    if (!temporary.open())
        throw std::runtime_error(function + " Could not open temporary file " + name);
    // Reads the audio from the old file and writes the complete new one to the temporary stream; a
    // failure up to replaceTarget throws with the old file unmodified.
    if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain, true, file.get(), fileCallbacks,
                                                                temporary.stream(), fileCallbacks))
        throw std::runtime_error(function + " write with temp file failed inFile=" + path + " tmpFile=" + name + " " +
                                 statusText(chain));
    if (!temporary.finish())
        throw std::runtime_error(function + " write with temp file failed inFile=" + path + " tmpFile=" + name);
    // Nothing more is read from the old file, so it is closed before another one takes its name.
    file.reset();
    if (!temporary.replaceTarget())
        throw std::runtime_error(function + " could not replace " + path);
}

// Builds NAME=value in a buffer from malloc that the caller owns until libFLAC accepts it.
// Creation fails, with the caller's text as the error, when memory runs out or when the name or
// value breaks the Vorbis comment rules, such as a value that is not UTF-8. The value ends at its
// first zero byte, as it is passed as a C string.
FLAC__StreamMetadata_VorbisComment_Entry makeEntry(const char* name, const std::string& value,
                                                   const std::string& failure)
{
    FLAC__StreamMetadata_VorbisComment_Entry entry{};
    if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value.c_str()))
        throw std::runtime_error(failure);
    return entry;
}

// libFLAC holds every metadata block of the file while it edits them: refuse a file whose blocks
// together announce more than the cap, before anything is read into memory
constexpr std::uint64_t kMaxMetadataBytes = 64u << 20;

// Visits block headers and skips the contents. The stream must stand at its start, and a file that
// begins with anything but fLaC, an ID3v2 tag for instance, is refused.
void checkMetadataSize(std::FILE* file, const std::string& path)
{
    unsigned char head[4];
    if (std::fread(head, 1, 4, file) != 4 || head[0] != 'f' || head[1] != 'L' || head[2] != 'a' || head[3] != 'C')
        throw std::runtime_error("FLAC_addReplayGain read failed for file " + path + " not a FLAC stream");
    std::uint64_t total = 0;
    bool last = false;
    while (!last) {
        if (std::fread(head, 1, 4, file) != 4)
            throw std::runtime_error("FLAC_addReplayGain read failed for file " + path + " metadata cut short");
        last = (head[0] & 0x80) != 0;
        // One byte of last-block flag and type is followed by a 24-bit big-endian length. The
        // bytes 84 00 20 00 mean the last block, type 4, with 8192 bytes, so total grows by 8196.
        const std::uint64_t length = (std::uint64_t(head[1]) << 16) | (std::uint64_t(head[2]) << 8) | head[3];
        // Counting the 4 header bytes makes even an endless run of empty blocks reach the cap, so
        // the loop ends.
        total += 4 + length;
        if (total > kMaxMetadataBytes)
            throw std::runtime_error("FLAC_addReplayGain metadata of " + path + " larger than " +
                                     std::to_string(kMaxMetadataBytes) + " bytes");
        // Seeking beyond the end of a regular file succeeds, so a block that is cut short is
        // noticed by the next header read rather than here.
        if (::fseeko(file, static_cast<off_t>(length), SEEK_CUR) != 0)
            throw std::runtime_error("FLAC_addReplayGain read failed for file " + path + " metadata cut short");
    }
    // Also clears the end-of-file and error marks; the chain read expects to start at the fLaC
    // marker.
    std::rewind(file);
}

} // namespace

void FLAC_addReplayGain(const uniString::utf8& path, const std::string& gainText)
{
    const std::string function = "FLAC_addReplayGain";
    const std::string name = path.toStdString();
    // r+ neither creates nor truncates the file, and it allows the in-place write through the same
    // stream.
    uniqueFile file(std::fopen(name.c_str(), "r+b"));
    if (!file)
        throw std::runtime_error(function + " Could not open file " + name);
    checkMetadataSize(file.get(), name);
    std::unique_ptr<FLAC__Metadata_Chain, chainDeleter> chain(FLAC__metadata_chain_new());
    if (!chain)
        throw std::runtime_error(function + " FLAC chain allocation failure for file " + name);
    // A chain read through callbacks must also be written through callbacks, as writeChain does.
    if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), file.get(), fileCallbacks))
        throw std::runtime_error(function + " read failed for file " + name + " " + statusText(chain.get()));
    std::unique_ptr<FLAC__Metadata_Iterator, iteratorDeleter> iterator(FLAC__metadata_iterator_new());
    if (!iterator)
        throw std::runtime_error(function + " FLAC iterator allocation failure for file " + name);
    FLAC__metadata_iterator_init(iterator.get(), chain.get());

    do {
        FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(iterator.get());
        // In a do-while loop, continue jumps to the condition, so the iterator still advances.
        if (block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT)
            continue;
        FLAC__StreamMetadata_VorbisComment_Entry entry =
            makeEntry("REPLAYGAIN_TRACK_GAIN", gainText, function + " Could not create replay gain entry for file " + name);
        // The false passes the buffer on without a copy: after success the block frees it, after
        // failure it is still ours and has to be freed here. Comments already in the block are
        // kept.
        if (!FLAC__metadata_object_vorbiscomment_append_comment(block, entry, false)) {
            std::free(entry.entry);
            throw std::runtime_error(function + " Could not create replay gain entry for file " + name);
        }
        // FLAC permits a single comment block per stream, so the search ends at the first.
        writeChain(name, file, chain.get());
        return;
    } while (FLAC__metadata_iterator_next(iterator.get()));

    // no comment block: a new one becomes the last metadata block
    std::unique_ptr<FLAC__StreamMetadata, objectDeleter> block(
        FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    if (!block)
        throw std::runtime_error(function + " Could not create new metadata block");
    FLAC__StreamMetadata_VorbisComment_Entry vendor =
        makeEntry("vendor", "vandrel", function + " Could not create vendor string entry");
    if (!FLAC__metadata_object_vorbiscomment_set_vendor_string(block.get(), vendor, false)) {
        std::free(vendor.entry);
        throw std::runtime_error(function + " Could not create vendor string entry");
    }
    FLAC__StreamMetadata_VorbisComment_Entry entry =
        makeEntry("REPLAYGAIN_TRACK_GAIN", gainText, function + " Could not create replay gain entry");
    if (!FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, false)) {
        std::free(entry.entry);
        throw std::runtime_error(function + " Could not create replay gain entry");
    }
    // The iterator still stands on the last block, since a failed next does not move it; that is
    // what puts the new block at the end.
    if (!FLAC__metadata_iterator_insert_block_after(iterator.get(), block.get()))
        throw std::runtime_error(function + " Could not insert new block");
    block.release(); // the chain owns it now
    writeChain(name, file, chain.get());
}
