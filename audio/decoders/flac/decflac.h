#pragma once
// FLAC files (16-bit, mono or stereo, 8000 to 96000 Hz) through libFLAC's stream decoder, whose
// pull loop runs on a worker thread. The decoder closes the file itself.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "audio/decoders/abstractDecoder.h"
#include "audio/decoders/flac/flacWorker.h"
#include "base/threads/thread.h"

class decflac : public abstractDecoder {
public:
    // "Error creating FLAC decoder" and the set-up error of the stream decoder
    decflac();
    // stops and joins the worker, then releases libFLAC and closes the file
    ~decflac() override;

    void calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                             double* seconds) override;
    bool diskDecode() override;


    bool ownsFile() const override { return true; }

private:
    std::unique_ptr<Tthread<flacWorker>> m_worker;
    uniString::utf8 m_path;
    bool m_started = false;
};
