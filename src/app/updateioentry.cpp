// The entry of the update I/O module: the real update calls, linked from the update library.
#include "app/updateioapi.h"

#include "update/trust/filehash.h"
#include "update/net/httpget.h"
#include "update/trust/rsasha256.h"
#include "update/package/zipextract.h"

#include <QtGlobal>

namespace {

const UpdateIoApi kApi = [] {
    UpdateIoApi api;
    api.httpGet = &httpGet;
    api.downloadToFile = &downloadToFile;
    api.downloadFile = &downloadFile;
    api.extractZip = &extractZip;
    api.sha256OfFile = &sha256OfFile;
    api.verifyRsaSha256 = &verifyRsaSha256;
    return api;
}();

} // namespace

extern "C" Q_DECL_EXPORT const UpdateIoApi *vantrelUpdateIoApi()
{
    return &kApi;
}
