#pragma once

#include "env/settingsdatabase.h"

#include <QString>
#include <QStringList>
#include <QTranslator>

#include <functional>

// The user-interface language: Chinese source texts, or the English catalogue on top of them.
// The choice is stored in the settings database after every switch.
class LocaleManager
{
public:
    static LocaleManager &instance();

    void applySavedLocale(const QString &defaultLocale);
    // The same with what a start read. While the settings are locked the default shows meanwhile,
    // is not stored, and awaitsStoredLocale() stays true until the stored one is applied.
    void applyStartupLocale(const StartupSettings &settings, const QString &defaultLocale);
    bool awaitsStoredLocale() const { return m_awaitsStored; }
    void setLocale(const QString &locale);
    void toggleLocale();
    QString currentLocale() const { return m_locale; }
    bool isEnglish() const;
    bool loadEnglishTranslation();

    static QStringList translationCandidates();
    // Where Qt's own Chinese catalogue (qtbase_zh_CN.qm) is looked for, in this order.
    static QStringList qtTranslationFolders();

    // The widget layer tells every widget about a switch; this library has no widgets of its own.
    void setLanguageChangeBroadcast(std::function<void()> broadcast);

private:
    LocaleManager() = default;
    // `stored`, when given, is the name the settings hold, already read.
    void switchTo(const QString &locale, bool store, const QString *stored = nullptr);
    void switchQtTranslation();

    QTranslator m_translator;
    QTranslator m_qtTranslator; // Qt's own texts: OK, Cancel, Yes, No...
    QString m_locale = QStringLiteral("zh_CN");
    std::function<void()> m_broadcast;
    bool m_awaitsStored = false;
};
