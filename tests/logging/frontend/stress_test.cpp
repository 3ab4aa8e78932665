// Eight threads log at once through several classes, make loggers for the same names at the
// same moment, keep messages with listeners, and read and write the shared state besides.
// Every counter must come out exact; run under ThreadSanitizer it must be race-free.
#include "tests/logging/frontend/logfixture.h"

#include "core/reflection/reflect.h"
#include "logging/frontend/logcfg.h"
#include "logging/frontend/msgwatch.h"
#include "logging/frontend/watch.h"

#include <QSet>

#include <atomic>
#include <thread>
#include <vector>

namespace {
class tStressSubject : public TObject {
    ZR_OBJECT(tStressSubject, TObject)
};

class Listener : public TObject {
public:
    std::atomic<qint64> calls {0};
    void onKept(TObject*) { calls.fetch_add(1); }
};

constexpr int kThreads = 8;
constexpr int kRounds = 3000;
constexpr int kClasses = 4;
constexpr int kRaceNames = 40;
} // namespace

ZR_REGISTER(tStressSubject, "tests.logging")
{}

TEST_F(LogTest, EightThreadsExactCounters)
{
    transport.SetLogLevel(TxLogLevel::Info);
    QList<tlogtest*> loggers;
    for (int i = 0; i < kClasses; ++i) {
        loggers << &vyrnCFG(QStringLiteral("tStress%1").arg(i));
        // Gathering the device information logs records of its own.
        loggers.last()->setnoInfo(true);
    }
    // Two of them keep their records and tell a listener.
    Listener listener;
    for (int i : {0, 1}) {
        loggers[i]->SetKeepMessages(true);
        loggers[i]->addListener(txNotifyEvent(&listener, &Listener::onKept));
    }
    std::unique_ptr<tStressSubject> subject(newObject<tStressSubject>());
    tlogtest& viaObject = vyrnOf(*subject);
    viaObject.SetKeepMessages(true);

    QList<qint64> before;
    for (tlogtest* l : loggers)
        before << l->msgcount();
    const qint64 objectBefore = viaObject.msgcount();
    const qsizetype kept0 = loggers[0]->MsgList().size();
    const qsizetype kept1 = loggers[1]->MsgList().size();
    const qsizetype keptObject = viaObject.MsgList().size();
    const qint64 listenerBefore = listener.calls.load();
    const qint64 globalBefore = VyrnGlobalMsgCount.load();
    const qint64 watchBefore = wm()->msgwatch->getcount();

    std::vector<QList<tlogtest*>> made(kThreads);
    std::atomic<bool> go {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < kRounds; ++k) {
                tlogtest* l = loggers[(t + k) % kClasses];
                switch (k % 4) {
                case 0:
                    l->error(QStringLiteral("e"), k); // counts twice
                    break;
                case 1:
                    l->Send(QStringLiteral("v"), QVariantList {t, k});
                    break;
                case 2:
                    subject->vyrn().Send(QStringLiteral("object"));
                    break;
                default:
                    l->Send(QStringLiteral("list"), QStringList {QStringLiteral("a"), QString::number(k)});
                    break;
                }
                // Every thread asks for the same new names at about the same moment.
                if (k < kRaceNames)
                    made[size_t(t)] << &vyrnCFG(QStringLiteral("tStressRace%1").arg(k));
                // Shared state read and written while others log.
                if (k % 97 == 0) {
                    (void)l->getInfoStr();
                    (void)l->Connected();
                    (void)l->Clientid();
                    (void)oLog().GetClass(QStringLiteral("tStressRace%1.%2").arg(k % kRaceNames).arg(t));
                    (void)wm()->msgwatch->getLastMsg();
                    (void)isLoo(QStringLiteral("tStress0"));
                    (void)loggers[0]->MsgList().size();
                }
            }
        });
    }
    go.store(true);
    for (std::thread& th : threads)
        th.join();

    // Per round: k%4==0 is an error (2 counts), 1 and 3 one count, 2 goes to the object's logger.
    QList<qint64> expected(kClasses, 0);
    qint64 expectedObject = 0;
    qint64 expectedRecords = 0;
    QList<qint64> expectedKept(kClasses, 0);
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kRounds; ++k) {
            const int c = (t + k) % kClasses;
            switch (k % 4) {
            case 0:
                expected[c] += 2;
                ++expectedKept[c];
                break;
            case 2:
                ++expectedObject;
                break;
            default:
                ++expected[c];
                ++expectedKept[c];
                break;
            }
            ++expectedRecords;
        }
    qint64 total = expectedObject;
    for (int i = 0; i < kClasses; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loggers[i]->msgcount() - before[i], expected[i]);
        total += expected[i];
    }
    EXPECT_EQ(viaObject.msgcount() - objectBefore, expectedObject);
    EXPECT_EQ(VyrnGlobalMsgCount.load() - globalBefore, total);
    EXPECT_EQ(wm()->msgwatch->getcount() - watchBefore, total);
    EXPECT_EQ(loggers[0]->MsgList().size() - kept0, expectedKept[0]);
    EXPECT_EQ(loggers[1]->MsgList().size() - kept1, expectedKept[1]);
    EXPECT_EQ(viaObject.MsgList().size() - keptObject, expectedObject);
    EXPECT_EQ(listener.calls.load() - listenerBefore, expectedKept[0] + expectedKept[1]);
    EXPECT_EQ(transport.records().size(), expectedRecords);

    // One logger per name, whichever thread made it.
    for (int k = 0; k < kRaceNames; ++k) {
        QSet<tlogtest*> seen;
        for (int t = 0; t < kThreads; ++t)
            seen.insert(made[size_t(t)].at(k));
        EXPECT_EQ(seen.size(), 1) << k;
        EXPECT_EQ((*seen.begin())->OwnerClass(), QStringLiteral("tStressRace%1").arg(k));
    }
    EXPECT_TRUE(notices.texts().isEmpty());
    for (int i : {0, 1})
        loggers[i]->removeListener(txNotifyEvent(&listener, &Listener::onKept));
}
