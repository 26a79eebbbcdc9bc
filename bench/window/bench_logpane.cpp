// What a line costs the window's log pane: 1,000 lines appended to an empty pane and to one that
// already holds 3,000, against a bare QPlainTextEdit::appendPlainText (the peer, the least any pane
// can cost), alternated in the same run. The pane is shown, as it is while the launcher counts down.
// Also the way the window did it before (the whole text compared and set again), for scale. Run a
// release build:
//   QT_QPA_PLATFORM=offscreen bench_logpane
// Goals: ours within 1.5x of the peer, and the full pane within 1.5x of the empty one.

#include "ui/logpane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const int kAppended = 1000;
const int kRounds = 5;
const double kGoal = 1.5;

QString line(int n)
{
    return QStringLiteral("2027-01-03 10:00:00 [task apply_1234abcd] phase=copy line %1 of the run\n").arg(n);
}

// One widget per round, filled with `before` lines first; the time of the next kAppended lines.
double timeAppends(const std::function<QWidget *()> &make, const std::function<void(QWidget *, int)> &append,
                   int before)
{
    QWidget *widget = make();
    widget->resize(600, 200);
    widget->show();
    for (int n = 0; n < before; ++n)
        append(widget, n);
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (int n = before; n < before + kAppended; ++n)
        append(widget, n);
    QCoreApplication::processEvents();
    const double ms = clock.nsecsElapsed() / 1e6;
    delete widget;
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    const auto makePane = [] { return static_cast<QWidget *>(new LogPane); };
    const auto paneAppend = [](QWidget *w, int n) { static_cast<LogPane *>(w)->appendLine(line(n)); };
    const auto makePeer = [] {
        auto *edit = new QPlainTextEdit;
        edit->setReadOnly(true);
        return static_cast<QWidget *>(edit);
    };
    const auto peerAppend = [](QWidget *w, int n) { static_cast<QPlainTextEdit *>(w)->appendPlainText(line(n).trimmed()); };
    // The window before: the run's text grows, is compared with the pane's and set again.
    QString before;
    const auto makeOld = [&before, makePeer] {
        before.clear();
        return makePeer();
    };
    const auto oldAppend = [&before](QWidget *w, int n) {
        auto *edit = static_cast<QPlainTextEdit *>(w);
        before += line(n);
        const QString shown = before.trimmed();
        if (edit->toPlainText() != shown)
            edit->setPlainText(shown);
    };

    std::printf("%-22s %10s %10s %8s %12s\n", "1,000 lines appended", "ours ms", "peer ms", "ratio", "before ms");
    bool ok = true;
    double oursEmpty = 0;
    for (int already : {0, 3000}) {
        std::vector<double> ours, peer, old;
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(timeAppends(makePane, paneAppend, already));
            peer.push_back(timeAppends(makePeer, peerAppend, already));
        }
        old.push_back(timeAppends(makeOld, oldAppend, already));
        const double o = median(ours);
        const double p = median(peer);
        const bool met = o / p <= kGoal;
        ok = ok && met;
        std::printf("%-22s %10.1f %10.1f %7.2fx %12.1f %s\n",
                    already == 0 ? "to an empty pane" : "to 3,000 lines", o, p, o / p, old.front(),
                    met ? "ok" : "MISSED");
        if (already == 0) {
            oursEmpty = o;
        } else {
            const double growth = o / oursEmpty;
            const bool flat = growth <= kGoal;
            ok = ok && flat;
            std::printf("%-22s %10.2fx (goal <= %.1fx) %s\n", "full / empty pane", growth, kGoal,
                        flat ? "ok" : "MISSED");
        }
    }
    return ok ? 0 : 1;
}
