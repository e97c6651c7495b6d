// The register worker: jobs run on its own thread, one after another, their results come back
// to the asking thread in order, a result whose receiver is gone is dropped, and the end of
// the worker stops the call under way instead of waiting for the server.
#include <QTcpServer>
#include <QtTest>
#include <atomic>
#include <memory>
#include <string>

#include "data/register_session.h"
#include "tests/support/server_process.h"

namespace {

std::unique_ptr<orm::RestClient> Connection(const std::string& host, int port) {
    return data::NewServerConnection({}, {QString::fromStdString(host), QString::number(port)});
}

}  // namespace

class TestRegisterWorker : public QObject {
    Q_OBJECT
private slots:
    void resultsComeBackInOrderOnTheAskingThread();
    void aResultWhoseReceiverIsGoneIsDropped();
    void theEndStopsTheCallUnderWay();
};

void TestRegisterWorker::resultsComeBackInOrderOnTheAskingThread() {
    testsupport::ServerProcess server;
    data::RegisterWorker worker(Connection(server.Host(), server.Port()), 7);
    QObject receiver;
    QList<int> order;
    std::atomic<bool> offThread{true};
    for (int job = 0; job < 5; ++job) {
        worker.Run(
            &receiver,
            [job, &offThread](data::PatientStore& store) {
                offThread = offThread && QThread::currentThread() != qApp->thread();
                return std::pair{job, store.Organisation()};
            },
            [&order](std::pair<int, int>& done) {
                QCOMPARE(QThread::currentThread(), qApp->thread());
                QCOMPARE(done.second, 7);
                order << done.first;
            });
    }
    QTRY_COMPARE(order, (QList<int>{0, 1, 2, 3, 4}));
    QVERIFY(offThread);
}

void TestRegisterWorker::aResultWhoseReceiverIsGoneIsDropped() {
    testsupport::ServerProcess server;
    data::RegisterWorker worker(Connection(server.Host(), server.Port()), 7);
    auto gone = std::make_unique<QObject>();
    QObject stays;
    int delivered = 0;
    const auto count = [&delivered](orm::Outcome<orm::Done>&) { ++delivered; };
    const auto clock = [](data::PatientStore& store) { return store.Client().Synchronize(); };
    worker.Run(gone.get(), clock, count);
    gone.reset();
    worker.Run(&stays, clock, count);
    QTRY_COMPARE(delivered, 1);
    QTest::qWait(50);
    QCOMPARE(delivered, 1);
}

// A server that takes connections and never answers: the worker's end must not wait for it.
void TestRegisterWorker::theEndStopsTheCallUnderWay() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    auto worker =
        std::make_unique<data::RegisterWorker>(Connection("127.0.0.1", silent.serverPort()), 7);
    QObject receiver;
    std::atomic<bool> started{false};
    auto failure = std::make_shared<orm::Failure>();
    worker->Run(
        &receiver,
        [&started, failure](data::PatientStore& store) {
            started = true;
            auto clock = store.Client().Synchronize();
            if (!clock) *failure = clock.Error();
            return clock.Ok();
        },
        [](bool&) { QFAIL("a stopped call delivers nothing"); });
    QTRY_VERIFY(started);
    QTRY_VERIFY(silent.hasPendingConnections() || silent.isListening());
    worker.reset();
    QCOMPARE(failure->status, 0);
    QVERIFY2(QString::fromStdString(failure->text).contains("abort", Qt::CaseInsensitive),
             failure->text.c_str());
}

QTEST_GUILESS_MAIN(TestRegisterWorker)
#include "test_register_worker.moc"
