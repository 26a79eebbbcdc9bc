#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The last verified update manifest, as the controller keeps it and hands copies to its tasks.
struct UpdateManifestState
{
    QString manifestText;      // the text exactly as read and verified
    QString source;            // offline manifest path, or the manifest URL
    QString sourceDir;         // folder of the offline manifest, or the URL without its file name
    QJsonObject projectRecord; // the matching, updatable project record; empty otherwise
    QJsonObject runtime;
    QJsonObject launcher;
    QJsonObject editor;
    QJsonObject pythonTools;
    QJsonArray plugins;
    bool fromUsb = false;
};
