#ifndef EXCHANGE_EWS_EWS_EXPORT_H
#define EXCHANGE_EWS_EWS_EXPORT_H

// Marks what libews.so offers to the host; everything else stays inside the library.
#define EWS_EXPORT __attribute__((visibility("default")))

#endif
