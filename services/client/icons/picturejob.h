#pragma once
// PictureJob: one picture handed to the picture worker, its answer, the frames both travel in, and the worker's loop.
// A picture from a peer is decoded and drawn in a worker process, where the operating system
// bounds the time and memory it may take (pictureworker.h starts it); the process and the worker
// exchange length-prefixed frames over one socket.
#include "services/client/icons/icondecoder.h"

#include <QByteArray>
#include <QSize>

#include <optional>

struct PictureJob {
    QByteArray data; // the picture's bytes (an SVG's own content, a PNG's drawn chunks)
    QByteArray format; // "png", "svg", ...; never empty
    QSize bound; // decodeIcon's bound; with `exact`, the size it is drawn at
    qint64 maxBytes = -1;
    bool sizeOnly = false; // only the size it declares (readIconSize)
    bool exact = false; // drawn over all of `bound`, whatever size it declares
};

struct PictureAnswer {
    DecodedIcon icon;
    qint64 cpuUs = 0; // the worker's processor time for the job
    qint64 grewKiB = 0; // how far the worker's resident size rose above where it stood before
};

// The frames: a 32-bit length (little-endian), then the body. A body is at most kMaxPictureFrame.
inline constexpr qint64 kMaxPictureFrame = 4LL * 1024 * 1024;
QByteArray encodePictureJob(const PictureJob& job);
std::optional<PictureJob> decodePictureJob(const QByteArray& body);
QByteArray encodePictureAnswer(const PictureAnswer& answer);
// Refuses (nullopt) a body that does not hold an answer of that form, or a picture larger than
// kMaxIconSide a side.
std::optional<PictureAnswer> decodePictureAnswer(const QByteArray& body);

// What the worker sends once it is ready for jobs.
inline constexpr char kPictureWorkerHello[] = "zelvo-pictures 1";

// The worker's loop: reads jobs from `in`, decodes each in this process (decodeIconHere) and
// writes its answer to `out`, until `in` ends. Before each job the processor-time limit
// (RLIMIT_CPU) is set `cpuSeconds` above what the worker has used so far, so that a job that
// runs on is ended by the system. Returns the process's exit code.
int runPictureWorkerLoop(int in, int out, int cpuSeconds);
