/*
 * Runs the worker's thread with the job context moved onto it. On destruction it raises the abort
 * flag before joining, so the call under way ends instead of running to its end.
 */
#include "data/register_worker.h"

namespace data {

RegisterWorker::RegisterWorker(std::unique_ptr<orm::RestClient> connection, int organisation)
    : connection_(std::move(connection)),
      store_(std::make_unique<PatientStore>(*connection_, organisation)),
      context_(new QObject) {
    connection_->SetAbortFlag(&stopping_);
    context_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("register worker"));
    thread_.start();
}

RegisterWorker::~RegisterWorker() {
    stopping_ = true;
    thread_.quit();
    thread_.wait();
    delete context_;  // with the jobs that never ran
}

}  // namespace data
