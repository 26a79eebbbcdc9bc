#include "ui/logpane.h"

#include <QScrollBar>

LogPane::LogPane(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTabChangesFocus(true);
    setMaximumBlockCount(kMaxLines);
    // Only what the operator does decides whether the view follows: the range and value also move
    // when lines come in or the oldest ones are dropped.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { onScrollAction(); });
}

void LogPane::appendLine(const QString &line)
{
    int end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    if (!m_hasLines) {
        m_hasLines = true;
        clear();
    }
    appendPlainText(line.left(end));
    scrollToEndIfFollowing();
}

void LogPane::showFallback(const QString &text)
{
    if (m_hasLines || toPlainText() == text)
        return;
    setPlainText(text);
}

void LogPane::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    scrollToEndIfFollowing();
}

void LogPane::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    scrollToEndIfFollowing();
}

void LogPane::onScrollAction()
{
    // Emitted before the value moves; the slider position already says where it goes.
    const QScrollBar *bar = verticalScrollBar();
    m_followEnd = bar->sliderPosition() >= bar->maximum();
}

void LogPane::scrollToEndIfFollowing()
{
    if (m_followEnd && m_hasLines) {
        QScrollBar *bar = verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}
