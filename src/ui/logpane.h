#pragma once

#include <QPlainTextEdit>
#include <QString>

// The window's view of this run's log. A line is appended in constant time and only the newest
// kMaxLines lines are kept (the log file keeps all of them). The view follows the end as lines
// come in, unless the operator has scrolled up to read; scrolling back to the end follows again.
// Until the first line it shows a fallback text.
class LogPane : public QPlainTextEdit
{
public:
    static constexpr int kMaxLines = 5000;

    explicit LogPane(QWidget *parent = nullptr);

    // One line of the log as announced, its line break included.
    void appendLine(const QString &line);
    // Shown while no line has come; ignored afterwards.
    void showFallback(const QString &text);
    bool hasLines() const { return m_hasLines; }
    bool followsEnd() const { return m_followEnd; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onScrollAction();
    void scrollToEndIfFollowing();

    bool m_hasLines = false;
    bool m_followEnd = true;
};
