#include "devices/audio/AudioStream.h"

QString AudioConfigValue(const QString &sConfigTerm, const QString &sName)
{
    for (const QString &line : sConfigTerm.split(QLatin1Char(';'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(sName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

class TAudioMsgWindowQueued : public TAudioMsgWindow
{
public:
    void Post(std::uint32_t, std::uint32_t, std::int32_t) override { }
};

struct TAudioStreamShared {
};

bool TAudioCaptureThread::Init(const QString &sConfig, TAudioMsgWindowPtr)
{
    fsDeviceName = AudioConfigValue(sConfig, QStringLiteral("DeviceName"));
    return false;
}

void TAudioRenderThread::Init(const QString &sConfig)
{
    fsDeviceName = AudioConfigValue(sConfig, QStringLiteral("DeviceName"));
}

TAudioCapture::TAudioCapture() = default;
TAudioCapture::~TAudioCapture() = default;

bool TAudioCapture::Init(const QString &sConfigTerm)
{
    fsConfigTerm = sConfigTerm;
    return true;
}

bool TAudioCapture::Start()
{
    return false;
}

bool TAudioCapture::Start(std::unique_ptr<TWaveCapture>)
{
    return false;
}

bool TAudioCapture::Stop()
{
    return false;
}

void TAudioCapture::WorkerEnded()
{
}
void TAudioCapture::Dispatch(std::uint32_t, std::uint32_t, std::int32_t)
{
}

TAudioRender::TAudioRender() = default;
TAudioRender::~TAudioRender() = default;

bool TAudioRender::Init(const QString &sConfigTerm)
{
    fsConfigTerm = sConfigTerm;
    return true;
}

bool TAudioRender::Start()
{
    return false;
}

bool TAudioRender::Start(std::unique_ptr<TWaveRender>)
{
    return false;
}

bool TAudioRender::Stop()
{
    return false;
}

void TAudioRender::WorkerEnded()
{
}
