#pragma once
// A thread of its own for the calls to the register: jobs run on it one after another, each
// through the worker's own connection (the store), and their results come back to the
// interface thread as queued calls, so that the window never waits for the network. A job's
// result goes to the object that asked for it, and not at all once that object is gone.
//
// Who may call what: Run, from the thread the worker was made on (the interface thread);
// the jobs run on the worker's thread and touch nothing but the store and their own values.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

#include "data/patient_store.h"
#include "orm/rest_client.h"

namespace data {

class RegisterWorker : public QObject {
public:
    // From now on `connection` is used on the worker's thread only.
    RegisterWorker(std::unique_ptr<orm::RestClient> connection, int organisation);
    // Stops the call under way at once, drops the jobs still waiting and their results.
    ~RegisterWorker() override;
    RegisterWorker(const RegisterWorker&) = delete;
    RegisterWorker& operator=(const RegisterWorker&) = delete;

    // Runs `job(store)` after the jobs before it, then `done(result)` on this thread, unless
    // `receiver` is gone by then.
    template <class Job, class Done>
    void Run(QObject* receiver, Job job, Done done) {
        using Result = std::invoke_result_t<Job&, PatientStore&>;
        QPointer<QObject> target(receiver);
        QMetaObject::invokeMethod(
            context_,
            [this, target, job = std::move(job), done = std::move(done)]() mutable {
                auto result = std::make_shared<Result>(job(*store_));
                if (stopping_) return;
                // `done` and what it holds go back to this thread, and end there.
                QMetaObject::invokeMethod(
                    this,
                    [target, result, done = std::move(done)]() mutable {
                        if (target) done(*result);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

private:
    std::atomic<bool> stopping_{false};  // first: the connection reads it to its end
    std::unique_ptr<orm::RestClient> connection_;
    std::unique_ptr<PatientStore> store_;
    QThread thread_;
    QObject* context_;  // lives on thread_: the jobs are its queued calls
};

}  // namespace data
