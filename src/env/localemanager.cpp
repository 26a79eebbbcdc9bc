/*
 * Switches the interface between the Chinese source texts and the English catalogue and remembers
 * the choice. The start-up calls, setLocale and toggleLocale all end in switchTo, which swaps both
 * translators, stores the name if allowed and then runs the broadcast. The translators and
 * m_locale are shared state without a lock. A broadcast set after a switch is not told about that
 * switch.
 */
#include "env/localemanager.h"

#include "env/apppaths.h"
#include "base/qtcompat.h"
#include "env/settingsdatabase.h"

#include <QCoreApplication>
#include <QtDebug>

namespace {

const char kTranslationFile[] = "vantrel_en.qm";
const char kQtChineseCatalogue[] = "qtbase_zh_CN.qm";

} // namespace

LocaleManager &LocaleManager::instance()
{
    static LocaleManager manager;
    return manager;
}

void LocaleManager::applySavedLocale(const QString &defaultLocale)
{
    bool readable = true;
    const QString stored = SettingsDatabase::instance().value(QStringLiteral("ui/locale"), QString(), &readable);
    // A choice that could not be read is not overwritten by the default used in its place.
    m_awaitsStored = !readable;
    // An empty stored name means no choice yet: the default is applied and, as the read succeeded,
    // stored. After a failed read the default is shown only.
    switchTo(stored.isEmpty() ? defaultLocale : stored, readable);
}

void LocaleManager::applyStartupLocale(const StartupSettings &settings, const QString &defaultLocale)
{
    const bool locked = settings.status == StartupSettings::Status::Locked;
    m_awaitsStored = locked;
    // What the start has just read is what the file holds: no need to ask it again before storing.
    switchTo(settings.locale.isEmpty() ? defaultLocale : settings.locale, !locked, &settings.locale);
}

void LocaleManager::setLocale(const QString &locale)
{
    // The operator's own choice outranks whatever the file held.
    m_awaitsStored = false;
    switchTo(locale, true);
}

void LocaleManager::switchTo(const QString &locale, bool store, const QString *stored)
{
    QCoreApplication::removeTranslator(&m_translator);

    const bool wantsEnglish = locale.startsWith(QLatin1String("en"));
    // Any name starting with "en" becomes "en", so "en_US" does too; anything else, "fr" included,
    // becomes "zh_CN". m_locale names the language shown, not the one asked for.
    if (wantsEnglish && loadEnglishTranslation()) {
        m_locale = QStringLiteral("en");
    } else {
        if (wantsEnglish)
            qWarning("Failed to load English translation; falling back to Chinese source strings.");
        m_locale = QStringLiteral("zh_CN");
    }
    // Has to follow the assignment of m_locale, because it asks isEnglish() which catalogue is
    // needed.
    switchQtTranslation();

    // Stored only when it changes: rewriting the same name would cost every start a synced write.
    SettingsDatabase &settings = SettingsDatabase::instance();
    // The comparison uses the normalised name: a stored "en_US" is rewritten once as "en", and the
    // next start finds them equal and writes nothing.
    if (store && (stored ? *stored : settings.value(QStringLiteral("ui/locale"), QString())) != m_locale)
        settings.setValue(QStringLiteral("ui/locale"), m_locale);

    // Runs last, so that listeners asking for texts or currentLocale() see the finished switch. It
    // also runs when the language stayed the same.
    if (m_broadcast)
        m_broadcast();
}

void LocaleManager::switchQtTranslation()
{
    QCoreApplication::removeTranslator(&m_qtTranslator);
    // Qt's texts are English at the source; only the Chinese interface needs their catalogue.
    if (isEnglish())
        return;
    const QStringList folders = qtTranslationFolders();
    for (const QString &folder : folders) {
        if (m_qtTranslator.load(QLatin1String(kQtChineseCatalogue), folder)) {
            QCoreApplication::installTranslator(&m_qtTranslator);
            return;
        }
    }
    qWarning().noquote() << "Qt's Chinese translation not found; its buttons stay English. Checked:"
                         << folders.join(QStringLiteral(", "));
}

QStringList LocaleManager::qtTranslationFolders()
{
    return {
        AppPaths::installation().appDir() + QStringLiteral("/translations"),
        QtCompat::qtTranslationsPath(),
    };
}

// Goes through setLocale, so a toggle counts as the operator's choice and ends the wait for a
// stored one.
void LocaleManager::toggleLocale()
{
    setLocale(isEnglish() ? QStringLiteral("zh_CN") : QStringLiteral("en"));
}

bool LocaleManager::isEnglish() const
{
    return m_locale.startsWith(QLatin1String("en"));
}

QStringList LocaleManager::translationCandidates()
{
    const QString name = QString::fromLatin1(kTranslationFile);
    const Installation installation = AppPaths::installation();
    return {
        installation.appDir() + QStringLiteral("/translations/") + name,
        installation.rootDir() + QStringLiteral("/resources/translations/") + name,
        installation.rootDir() + QStringLiteral("/bin/translations/") + name,
    };
}

// The first candidate that loads wins. This installs the catalogue but leaves m_locale, Qt's own
// texts and the stored name alone; a full switch goes through setLocale.
bool LocaleManager::loadEnglishTranslation()
{
    const QStringList candidates = translationCandidates();
    for (const QString &path : candidates) {
        if (m_translator.load(path)) {
            QCoreApplication::installTranslator(&m_translator);
            return true;
        }
    }
    qWarning().noquote() << "English translation not found. Checked:" << candidates.join(QStringLiteral(", "));
    return false;
}

void LocaleManager::setLanguageChangeBroadcast(std::function<void()> broadcast)
{
    m_broadcast = std::move(broadcast);
}
