#pragma once
// The picture worker: the process that decodes and draws pictures from peers, where the system bounds their time and
// memory. A picture from a service may cost anything to read or draw, whatever the checks before it model; so, as
// desktop thumbnailers do with untrusted files, the work runs in a small program of the project (zelvo-pictures)
// started once and kept, with a processor-time limit (RLIMIT_CPU, set again before each job) and an address-space limit
// (RLIMIT_AS). A job that runs past its time, or a worker that dies (past either limit), is ended and the worker
// started again; the picture is refused and logged, and the program's own picture stands in. Without a program set (the
// worker itself, tests of the decoder alone) pictures are decoded in the calling process.
#include "services/client/icons/picturejob.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSize>
#include <QString>

// The limits of the worker and of one job.
struct PictureWorkerLimits {
    // The most processor time a job may take, watched by the program while it waits: a picture
    // is ended by what it costs, not by how busy the machine is.
    int jobCpuMs = 1000;
    int jobMs = 4000; // the most a job may take on the caller's clock, whatever it costs
    // The same bound as the system enforces it in the worker (RLIMIT_CPU, whole seconds, set
    // again before each job; up to a second more).
    int jobCpuSeconds = 2;
    qint64 addressSpaceBytes = 1024LL * 1024 * 1024; // the worker's whole address space
    int startMs = 5000; // the most the worker may take to be ready
    // What an SVG may take in the worker for its text to be drawn by the program's own
    // renderer (vetSvgText): the processor time and the rise in resident size of drawing it
    // at the largest size a picture is drawn.
    qint64 vetCpuUs = 200'000;
    qint64 vetKiB = 48 * 1024;
};

// The worker's program; empty (the default) decodes in the calling process. Start-up sets it.
void setPictureWorkerProgram(const QString& path);
QString pictureWorkerProgram();
PictureWorkerLimits pictureWorkerLimits();
void setPictureWorkerLimits(const PictureWorkerLimits& limits);
// Starts the worker now, without waiting for it to be ready (start-up, so that it is ready by
// the first picture). Nothing when no program is set.
void startPictureWorker();
// Ends the worker (at once; it holds nothing to save) and waits for it. Pictures asked for
// afterwards start it again.
void stopPictureWorker();
// The worker's process id; 0 when none runs.
qint64 pictureWorkerPid();
// How many times a worker was ended for a job that ran on, or found dead, since the start.
int pictureWorkerRestarts();

// Runs `job` in the worker, within the job's time and `deadline` (and the calling thread's
// service deadline, HttpThreadDeadline). `what` names the picture in the log. Without a worker
// program the job runs here. A worker that cannot be had, or that ran past a limit, gives an
// answer with the reason in its error and no picture.
PictureAnswer runPictureJob(const PictureJob& job, const QString& what = {},
                            QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// Whether the program's own SVG renderer may be handed `svg` (its own content already): the
// worker has drawn it over `side` x `side` pixels within the limits of a vetted picture (see
// PictureWorkerLimits). Verdicts are kept by content. Without a worker program: true (the
// caller's own checks alone).
bool vetSvgText(const QByteArray& svg, int side = kMaxIconSide, QString* why = nullptr);
