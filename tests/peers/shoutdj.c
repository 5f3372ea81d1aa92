/* A DJ's streaming client for the end-to-end tests, over the real client library: it logs in to the
 * version-1 DJ port with "name:password" as its password and streams an MP3 file in real time.
 * Usage: shoutdj HOST DJPORT NAME:PASSWORD FILE.mp3
 * Prints "open N" (the library's result of shout_open) and "sent N" (bytes sent); exit 1 on failure. */
#include <shout/shout.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s HOST DJPORT NAME:PASSWORD FILE.mp3\n", argv[0]);
        return 2;
    }
    FILE* in = fopen(argv[4], "rb");
    if (!in) {
        perror(argv[4]);
        return 1;
    }
    /* a server that ends the connection shows as a failed send, not as a signal */
    signal(SIGPIPE, SIG_IGN);
    shout_init();
    shout_t* s = shout_new();
    if (!s || shout_set_host(s, argv[1]) != SHOUTERR_SUCCESS || shout_set_port(s, (unsigned short)atoi(argv[2])) != SHOUTERR_SUCCESS ||
        shout_set_password(s, argv[3]) != SHOUTERR_SUCCESS || shout_set_protocol(s, SHOUT_PROTOCOL_ICY) != SHOUTERR_SUCCESS ||
        shout_set_content_format(s, SHOUT_FORMAT_MP3, SHOUT_USAGE_AUDIO, NULL) != SHOUTERR_SUCCESS ||
        shout_set_tls(s, SHOUT_TLS_DISABLED) != SHOUTERR_SUCCESS) {
        fprintf(stderr, "setup: %s\n", s ? shout_get_error(s) : "no shout object");
        return 1;
    }
    const int opened = shout_open(s);
    printf("open %d\n", opened);
    fflush(stdout);
    if (opened != SHOUTERR_SUCCESS) {
        fprintf(stderr, "open: %s\n", shout_get_error(s));
        shout_free(s);
        shout_shutdown();
        return 1;
    }
    unsigned char buffer[4096];
    long sent = 0;
    int status = 0;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (shout_send(s, buffer, n) != SHOUTERR_SUCCESS) {
            fprintf(stderr, "send: %s\n", shout_get_error(s));
            status = 1;
            break;
        }
        sent += (long)n;
        shout_sync(s);
    }
    printf("sent %ld\n", sent);
    fflush(stdout);
    shout_close(s);
    shout_free(s);
    shout_shutdown();
    fclose(in);
    return status;
}
