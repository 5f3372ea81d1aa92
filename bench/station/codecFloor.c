/*
 * The floor of the station benchmark: the bare codec, fed at air speed.
 *
 *   codecFloor mp3|aac PCMFILE SECONDS
 *
 * Reads raw 44.1 kHz stereo s16le PCM (looping the file when it is shorter than SECONDS) and encodes it
 * in 333 ms pieces, each at its air time on the monotonic clock, sleeping in between. mp3 is LAME CBR
 * 128 kbit/s joint stereo at the algorithm quality that the MP3 layer uses for mp3quality 0; aac is
 * fdk-aac HE-AAC 64 kbit/s in ADTS with the afterburner, as the AAC layer opens it. The stream is
 * counted and dropped: the station's own socket writes are its cost, not the codec's. On SIGTERM or at
 * the end it prints "encoded SECONDS BYTES" and exits 0.
 */
#include <errno.h>
#include <fdk-aac/aacenc_lib.h>
#include <lame/lame.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { RATE = 44100, CHANNELS = 2, PIECE_MS = 333 };
/* The MP3 layer's codecQuality for the standard setting. */
enum { LAME_QUALITY_STANDARD = 5 };

static volatile sig_atomic_t stopAsked = 0;

static void onStop(int signalNumber)
{
    (void)signalNumber;
    stopAsked = 1;
}

typedef struct {
    lame_t lame;
    HANDLE_AACENCODER aac;
    INT_PCM aacFrame[2048 * CHANNELS]; /* what fdk-aac has not taken yet */
    size_t aacFramed;
    unsigned char out[65536];
    uint64_t bytes;
} codec;

static int openMp3(codec* c)
{
    c->lame = lame_init();
    if (!c->lame)
        return -1;
    lame_set_in_samplerate(c->lame, RATE);
    lame_set_out_samplerate(c->lame, RATE);
    lame_set_num_channels(c->lame, CHANNELS);
    lame_set_mode(c->lame, JOINT_STEREO);
    lame_set_VBR(c->lame, vbr_off);
    lame_set_brate(c->lame, 128);
    lame_set_quality(c->lame, LAME_QUALITY_STANDARD);
    lame_set_bWriteVbrTag(c->lame, 0);
    lame_set_write_id3tag_automatic(c->lame, 0);
    return lame_init_params(c->lame) < 0 ? -1 : 0;
}

static int openAac(codec* c)
{
    static const struct { AACENC_PARAM param; UINT value; } params[] = {
        {AACENC_AOT, AOT_SBR},        {AACENC_SAMPLERATE, RATE},   {AACENC_CHANNELMODE, MODE_2},
        {AACENC_CHANNELORDER, 1},     {AACENC_BITRATEMODE, 0},     {AACENC_TRANSMUX, TT_MP4_ADTS},
        {AACENC_SIGNALING_MODE, 0},   {AACENC_AFTERBURNER, 1},     {AACENC_GRANULE_LENGTH, 1024},
        {AACENC_PROTECTION, 0},       {AACENC_BITRATE, 64000},
    };
    if (aacEncOpen(&c->aac, 0, CHANNELS) != AACENC_OK)
        return -1;
    for (size_t i = 0; i < sizeof params / sizeof params[0]; ++i)
        if (aacEncoder_SetParam(c->aac, params[i].param, params[i].value) != AACENC_OK)
            return -1;
    return aacEncEncode(c->aac, NULL, NULL, NULL, NULL) == AACENC_OK ? 0 : -1;
}

static int encodeMp3(codec* c, short* pcm, int frames)
{
    int got = lame_encode_buffer_interleaved(c->lame, pcm, frames, c->out, (int)sizeof c->out);
    if (got < 0)
        return -1;
    c->bytes += (uint64_t)got;
    return 0;
}

/* One call per frame of the codec, as the AAC layer does: fill its frame, hand it over, keep the rest. */
static int encodeAac(codec* c, const short* pcm, int frames)
{
    const size_t capacity = sizeof c->aacFrame / sizeof c->aacFrame[0];
    size_t values = (size_t)frames * CHANNELS;
    while (values > 0) {
        size_t n = capacity - c->aacFramed;
        if (n > values)
            n = values;
        memcpy(c->aacFrame + c->aacFramed, pcm, n * sizeof(INT_PCM));
        c->aacFramed += n;
        pcm += n;
        values -= n;
        if (c->aacFramed < capacity)
            break;
        void* inBufs[] = {c->aacFrame};
        INT inIds[] = {IN_AUDIO_DATA};
        INT inSizes[] = {(INT)(c->aacFramed * sizeof(INT_PCM))};
        INT inElSizes[] = {sizeof(INT_PCM)};
        AACENC_BufDesc inDesc = {1, inBufs, inIds, inSizes, inElSizes};
        void* outBufs[] = {c->out};
        INT outIds[] = {OUT_BITSTREAM_DATA};
        INT outSizes[] = {sizeof c->out};
        INT outElSizes[] = {1};
        AACENC_BufDesc outDesc = {1, outBufs, outIds, outSizes, outElSizes};
        AACENC_InArgs inArgs = {0};
        AACENC_OutArgs outArgs = {0};
        inArgs.numInSamples = (INT)c->aacFramed;
        if (aacEncEncode(c->aac, &inDesc, &outDesc, &inArgs, &outArgs) != AACENC_OK)
            return -1;
        c->bytes += (uint64_t)outArgs.numOutBytes;
        size_t taken = outArgs.numInSamples > 0 ? (size_t)outArgs.numInSamples : 0;
        if (taken > c->aacFramed)
            taken = c->aacFramed;
        memmove(c->aacFrame, c->aacFrame + taken, (c->aacFramed - taken) * sizeof(INT_PCM));
        c->aacFramed -= taken;
    }
    return 0;
}

/* Reads exactly `frames` frames, starting the file again at its end. */
static int readPiece(FILE* f, short* pcm, int frames)
{
    size_t want = (size_t)frames * CHANNELS, have = 0;
    int rewound = 0;
    while (have < want) {
        size_t got = fread(pcm + have, sizeof(short), want - have, f);
        have += got;
        if (have < want) {
            if (ferror(f) || rewound)
                return -1;
            rewind(f);
            rewound = 1;
        } else {
            rewound = 0;
        }
    }
    return 0;
}

static void addMs(struct timespec* t, const struct timespec* start, uint64_t ms)
{
    *t = *start;
    t->tv_sec += (time_t)(ms / 1000);
    t->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_sec += 1;
        t->tv_nsec -= 1000000000L;
    }
}

int main(int argc, char** argv)
{
    if (argc != 4 || (strcmp(argv[1], "mp3") != 0 && strcmp(argv[1], "aac") != 0)) {
        fprintf(stderr, "usage: codecFloor mp3|aac PCMFILE SECONDS\n");
        return 2;
    }
    const int mp3 = strcmp(argv[1], "mp3") == 0;
    const double seconds = atof(argv[3]);
    FILE* f = fopen(argv[2], "rb");
    if (!f || seconds <= 0) {
        fprintf(stderr, "codecFloor: cannot read %s or bad span\n", argv[2]);
        return 2;
    }
    static codec c;
    if ((mp3 ? openMp3(&c) : openAac(&c)) != 0) {
        fprintf(stderr, "codecFloor: the codec refuses its settings\n");
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    static short pcm[(RATE * PIECE_MS / 1000 + 2) * CHANNELS];
    const uint64_t pieces = (uint64_t)(seconds * 1000.0 / PIECE_MS + 0.5);
    struct timespec start, due;
    clock_gettime(CLOCK_MONOTONIC, &start);
    uint64_t piece = 0, frameMark = 0;
    for (; piece < pieces && !stopAsked; ++piece) {
        addMs(&due, &start, piece * PIECE_MS);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) == EINTR && !stopAsked) {
        }
        if (stopAsked)
            break;
        /* piece boundaries on the exact sample clock, so the pieces add up to air time */
        const uint64_t nextMark = (piece + 1) * PIECE_MS * RATE / 1000;
        const int frames = (int)(nextMark - frameMark);
        frameMark = nextMark;
        if (readPiece(f, pcm, frames) != 0) {
            fprintf(stderr, "codecFloor: cannot read %s\n", argv[2]);
            return 1;
        }
        if ((mp3 ? encodeMp3(&c, pcm, frames) : encodeAac(&c, pcm, frames)) != 0) {
            fprintf(stderr, "codecFloor: the codec failed\n");
            return 1;
        }
    }
    printf("encoded %.3f %llu\n", (double)frameMark / RATE, (unsigned long long)c.bytes);
    if (mp3)
        lame_close(c.lame);
    else
        aacEncClose(&c.aac);
    fclose(f);
    return 0;
}
