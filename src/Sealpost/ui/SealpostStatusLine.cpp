#include "SealpostStatusLine.h"

#include <QObject>
#include <QPointer>

namespace {

struct TStatusSink {
    QPointer<QObject> Owner;
    std::function<void(const QString&)> Show;
};

TStatusSink& Sink() {
    static TStatusSink sink;
    return sink;
}

} // namespace

void SealpostSetStatusSink(QObject* owner, std::function<void(const QString& text)> sink) {
    Sink() = {owner, std::move(sink)};
}

void SealpostReportStatus(const QString& text) {
    const TStatusSink& sink = Sink();
    if (sink.Owner && sink.Show)
        sink.Show(text);
}
