/*
 * Talks to a PulseAudio server through a main loop that the calling thread turns itself, which
 * makes the asynchronous requests look like blocking calls with a time limit. Each request passes
 * its operation to Wait, which runs the loop until the operation ends, the connection fails, a
 * stop is requested or time runs out. The callbacks write into local variables of the waiting
 * method and run only while the loop is being turned, so they need no lock. Failures leave their
 * text in FsError.
 */
#include "devices/audio/PulseConnection.h"

#include <algorithm>

namespace {

// Lives on the stack of Endpoints and only borrows the list. That works because Wait does not
// return while the operation can still call back.
struct TEndpointQuery {
    EAudioIoType feType;
    std::vector<TAudioEndpoint> *fList;
    bool fbDone = false;
};

template <typename TInfo> void CollectEndpoint(const TInfo *aInfo, int iEol, TEndpointQuery &aQuery)
{
    // A non-zero value marks the end of the list, or an error when negative, and comes without an
    // entry to read.
    if (iEol != 0) {
        aQuery.fbDone = true;
        return;
    }
    if (!aInfo)
        return;
    TAudioEndpoint endpoint;
    endpoint.feType = aQuery.feType;
    endpoint.fiIndex = aInfo->index;
    endpoint.fsName = QString::fromUtf8(aInfo->name);
    // The description is optional in the server's answer, so the internal name stands in for it.
    endpoint.fsDescription = QString::fromUtf8(aInfo->description ? aInfo->description : aInfo->name);
    endpoint.fiRate = aInfo->sample_spec.rate;
    endpoint.fiChannels = aInfo->sample_spec.channels;
    for (int i = 0; i < aInfo->channel_map.channels; ++i)
        endpoint.fChannelMap.push_back(int(aInfo->channel_map.map[i]));
    aQuery.fList->push_back(endpoint);
}

void SinkInfo(pa_context *, const pa_sink_info *aInfo, int iEol, void *aUserData)
{
    CollectEndpoint(aInfo, iEol, *static_cast<TEndpointQuery *>(aUserData));
}

void SourceInfo(pa_context *, const pa_source_info *aInfo, int iEol, void *aUserData)
{
    CollectEndpoint(aInfo, iEol, *static_cast<TEndpointQuery *>(aUserData));
}

struct TVolumeQuery {
    pa_cvolume *fVolume;
    bool fbFound = false;
};

// An unknown name yields only the closing call, so fbFound stays false and the caller's volume is
// left unchanged.
template <typename TInfo> void TakeVolume(const TInfo *aInfo, int iEol, TVolumeQuery &aQuery)
{
    if (iEol == 0 && aInfo) {
        *aQuery.fVolume = aInfo->volume;
        aQuery.fbFound = true;
    }
}

void SinkVolume(pa_context *, const pa_sink_info *aInfo, int iEol, void *aUserData)
{
    TakeVolume(aInfo, iEol, *static_cast<TVolumeQuery *>(aUserData));
}

void SourceVolume(pa_context *, const pa_source_info *aInfo, int iEol, void *aUserData)
{
    TakeVolume(aInfo, iEol, *static_cast<TVolumeQuery *>(aUserData));
}

struct TSuccess {
    bool fbDone = false;
    bool fbSuccess = false;
};

void Succeeded(pa_context *, int iSuccess, void *aUserData)
{
    auto *result = static_cast<TSuccess *>(aUserData);
    result->fbDone = true;
    result->fbSuccess = iSuccess != 0;
}

} // namespace

// The context is created from the loop's interface, so FLoop has to be declared before FContext in
// the class. The stop flag is not owned and must outlive the connection.
TPulseConnection::TPulseConnection(const std::atomic<bool> *bStop)
    : FLoop(pa_mainloop_new())
    , FContext(pa_context_new(pa_mainloop_get_api(FLoop), "Tevrin"))
    , FStop(bStop)
{
}

TPulseConnection::~TPulseConnection()
{
    // The context still uses the loop while it disconnects, so the loop is freed last.
    pa_context_disconnect(FContext);
    pa_context_unref(FContext);
    pa_mainloop_free(FLoop);
}

bool TPulseConnection::Connect(std::chrono::milliseconds aLimit)
{
    // A result of 0 means only that connecting has begun; the ready state is reached while the
    // loop turns. No server is launched when none is running.
    if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        FsError = ServerError();
        return false;
    }
    return WaitUntil([this] { return pa_context_get_state(FContext) == PA_CONTEXT_READY; }, aLimit);
}

void TPulseConnection::Iterate(int iTimeoutMs)
{
    // The loop counts in microseconds, so 10 ms becomes 10000. Prepare, poll and dispatch must
    // follow in this order, and the callbacks run in the last step.
    if (pa_mainloop_prepare(FLoop, iTimeoutMs * 1000) < 0)
        return;
    if (pa_mainloop_poll(FLoop) < 0)
        return;
    pa_mainloop_dispatch(FLoop);
}

bool TPulseConnection::WaitUntil(const std::function<bool()> &bDone, std::chrono::milliseconds aLimit)
{
    const TClock::time_point deadline = TClock::now() + aLimit;
    for (;;) {
        // Tested first, so a result that is already there counts even if the limit has passed or a
        // stop was requested. A limit of 0 still gets this one test.
        if (bDone())
            return true;
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(FContext))) {
            FsError = ServerError();
            return false;
        }
        if (StopRequested()) {
            FsError = QStringLiteral("Stopped");
            return false;
        }
        if (TClock::now() >= deadline) {
            FsError = QString::fromUtf8(pa_strerror(PA_ERR_TIMEOUT));
            return false;
        }
        // The short slice bounds how long an idle loop takes to notice a stop request or the
        // deadline.
        Iterate(10);
    }
}

// Takes over the operation and releases it on both outcomes. True means only that it is no longer
// running; whether the server granted the request is for the caller to check, as Volume and Run
// do.
bool TPulseConnection::Wait(pa_operation *aOperation, std::chrono::milliseconds aLimit)
{
    if (!aOperation) {
        FsError = ServerError();
        return false;
    }
    const bool done
        = WaitUntil([aOperation] { return pa_operation_get_state(aOperation) != PA_OPERATION_RUNNING; }, aLimit);
    // After cancelling, the callback is not called any more, which matters because its target is a
    // local variable of the caller.
    if (!done)
        pa_operation_cancel(aOperation);
    pa_operation_unref(aOperation);
    return done;
}

bool TPulseConnection::Endpoints(
    EAudioIoType aAudioType, std::vector<TAudioEndpoint> &aList, std::chrono::milliseconds aLimit)
{
    aList.clear();
    TEndpointQuery query { aAudioType, &aList };
    pa_operation *operation = aAudioType == eaOutput ? pa_context_get_sink_info_list(FContext, SinkInfo, &query)
                                                     : pa_context_get_source_info_list(FContext, SourceInfo, &query);
    if (!Wait(operation, aLimit))
        return false;
    // Sorted by server index, so the order does not depend on how the entries arrived. After a
    // false result the list may be incomplete.
    std::sort(aList.begin(), aList.end(),
        [](const TAudioEndpoint &a, const TAudioEndpoint &b) { return a.fiIndex < b.fiIndex; });
    return true;
}

bool TPulseConnection::Volume(
    EAudioIoType aAudioType, const QString &sName, pa_cvolume &aVolume, std::chrono::milliseconds aLimit)
{
    TVolumeQuery query { &aVolume };
    const QByteArray name = sName.toUtf8();
    pa_operation *operation = aAudioType == eaOutput
        ? pa_context_get_sink_info_by_name(FContext, name.constData(), SinkVolume, &query)
        : pa_context_get_source_info_by_name(FContext, name.constData(), SourceVolume, &query);
    if (!Wait(operation, aLimit))
        return false;
    if (!query.fbFound) {
        FsError = QString::fromUtf8(pa_strerror(PA_ERR_NOENTITY));
        return false;
    }
    return true;
}

bool TPulseConnection::Defaults(QString &sSink, QString &sSource, std::chrono::milliseconds aLimit)
{
    // The callback is a plain C function and cannot capture, so both targets travel as one pair
    // through the user pointer. A default the server does not name becomes an empty text.
    std::pair<QString *, QString *> names { &sSink, &sSource };
    const auto info = [](pa_context *, const pa_server_info *aInfo, void *aNames) {
        auto *target = static_cast<std::pair<QString *, QString *> *>(aNames);
        if (aInfo == nullptr)
            return;
        *target->first = QString::fromUtf8(aInfo->default_sink_name);
        *target->second = QString::fromUtf8(aInfo->default_source_name);
    };
    return Wait(pa_context_get_server_info(FContext, info, &names), aLimit);
}

// The call given here must start its operation with exactly the callback and pointer it receives;
// otherwise the result stays false and the request counts as refused.
bool TPulseConnection::Run(
    const std::function<pa_operation *(pa_context_success_cb_t, void *)> &aCall, std::chrono::milliseconds aLimit)
{
    TSuccess result;
    if (!Wait(aCall(Succeeded, &result), aLimit))
        return false;
    if (!result.fbSuccess) {
        FsError = ServerError();
        return false;
    }
    return true;
}

QString TPulseConnection::ServerError() const
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(FContext)));
}
