#pragma once
// Small C-style socket and thread helpers shared by Portle and the version-1 senders.

#include <pthread.h>

// IPv4 stream socket with SO_REUSEADDR, bound to any address on the port and listening;
// the socket or -1. A failed bind is reported as "Bind error: ..." through printf.
int csockListen(int port, int backlog);
// IPv4 stream socket bound to any address and port 0; the socket or -1
int csockBindAny();
// shutdown of both directions, then close; the result of close
int csockCloseSocket(int s);
// -1 when the flags cannot be read, else the result of setting them
int csockSetNonblock(int s, bool on);
// Starts a thread with default attributes. A failure is reported like perror("pthread_create");
// started (when given) tells the caller whether the thread runs.
pthread_t csockStartThread(void* (*function)(void*), void* argument, bool* started = nullptr);
