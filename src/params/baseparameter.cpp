#include "params/baseparameter.h"

#include "params/parameternames.h"

namespace {

// action + "roi[4] 时,遇到了数组长度超限(4>3)问题。"
QString lengthMessage(const QString &action, const QString &name, qint64 index, qint64 limit)
{
    return action + name + QLatin1Char('[') + QString::number(index) + QStringLiteral("] 时,遇到了数组长度超限(")
           + QString::number(index) + QLatin1Char('>') + QString::number(limit) + QStringLiteral(")问题。");
}

} // namespace

BaseParameter::BaseParameter()
    : m_name(notCreatedName())
{
}

QString BaseParameter::notCreatedName()
{
    return QStringLiteral("m_m_nullname");
}

bool BaseParameter::isCreated() const
{
    return m_name != notCreatedName();
}

bool BaseParameter::create(const QString &name, const YsDate &value)
{
    if (isCreated()) {
        modify(name, value);
        return false;
    }
    if (!isValidParameterName(name)) {
        reportInvalidName(name);
        return false;
    }
    m_name = name;
    m_values = {value};
    return false;
}

bool BaseParameter::createArray(const QString &name, const YsDate &value, int length)
{
    if (isCreated()) {
        // Once the array exists the number is an element index.
        modifyElement(name, value, length);
        return false;
    }
    if (!isValidParameterName(name)) {
        reportInvalidName(name);
        return false;
    }
    // A script typo such as roi[2000000000] must not take the whole memory of the machine.
    if (length > kMaxArrayLength) {
        emit SendMessage(lengthMessage(QStringLiteral("创建参数:"), name, length, kMaxArrayLength));
        return false;
    }
    m_arrayLength = length;
    m_name = name;
    m_values = QVector<YsDate>(qMax(length, 0), value);
    return false;
}

bool BaseParameter::modify(const QString &name, const YsDate &value)
{
    if (!isCreated()) {
        reportNotCreated(name);
        return true;
    }
    // An array created with no elements has no kind to compare with: treat it as a mismatch.
    if (m_values.isEmpty() || m_values.first().type != value.type) {
        reportKindMismatch(name);
        return true;
    }
    m_values = {value};
    return false;
}

bool BaseParameter::modifyElement(const QString &name, const YsDate &value, int index)
{
    if (!isCreated()) {
        reportNotCreated(name);
        return true;
    }
    if (index < 0 || index >= m_values.size()) {
        // Widened: an array created with the smallest int as its length has no int below it.
        emit SendMessage(lengthMessage(QStringLiteral("修改参数:"), name, index, qint64(m_arrayLength) - 1));
        return true;
    }
    if (m_values.at(index).type != value.type) {
        reportKindMismatch(name);
        return true;
    }
    m_values[index] = value;
    return false;
}

void BaseParameter::reportNotCreated(const QString &name)
{
    emit SendMessage(QStringLiteral("修改参数:") + name + QStringLiteral(" 时,遇到了参数未创建问题。"));
}

void BaseParameter::reportInvalidName(const QString &name)
{
    emit SendMessage(QStringLiteral("创建参数:") + name + QStringLiteral(" 时,遇到了参数名非法问题。"));
}

void BaseParameter::reportKindMismatch(const QString &name)
{
    emit SendMessage(QStringLiteral("修改参数:") + name + QStringLiteral(" 时,遇到了参数格式不一致问题"));
}
