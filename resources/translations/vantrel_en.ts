<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>LauncherService</name>
    <message>
        <source>未选择 yslib 项目。</source>
        <translation>No yslib project selected.</translation>
    </message>
    <message>
        <source>正在执行项目预检...</source>
        <translation>Running project precheck...</translation>
    </message>
    <message>
        <source>正在检查更新，请稍候…</source>
        <translation>Checking for updates, please wait…</translation>
    </message>
    <message>
        <source>检测到离线更新包。请选择是否更新，或继续启动。</source>
        <translation>Offline update package detected. Choose whether to update, or continue launching.</translation>
    </message>
    <message>
        <source>发现在线更新。请选择是否更新，或继续启动。</source>
        <translation>Online update found. Choose whether to update, or continue launching.</translation>
    </message>
    <message>
        <source>更新任务进行中。请先取消任务或等待完成，再进入修复模式（F8）。</source>
        <translation>An update task is running. Cancel it or wait for it to finish before entering repair mode (F8).</translation>
    </message>
    <message>
        <source>未选择项目。按 F8 进入修复模式。</source>
        <translation>No project selected. Press F8 to enter repair mode.</translation>
    </message>
    <message>
        <source>就绪，即将启动：%1</source>
        <translation>Ready, about to launch: %1</translation>
    </message>
    <message>
        <source>正在检查更新...</source>
        <translation>Checking for updates...</translation>
    </message>
    <message>
        <source>正在应用更新...</source>
        <translation>Applying updates...</translation>
    </message>
    <message>
        <source>正在启动...</source>
        <translation>Launching...</translation>
    </message>
    <message>
        <source>正在监护目标进程。日志：%1</source>
        <translation>Monitoring the target process. Log: %1</translation>
    </message>
    <message>
        <source>修复模式：选择 yslib、查看日志或手动启动。</source>
        <translation>Repair mode: choose a yslib, view the log or launch manually.</translation>
    </message>
    <message>
        <source>当前没有可取消的更新任务。</source>
        <translation>There is no update task to cancel.</translation>
    </message>
    <message>
        <source>正在取消更新任务…</source>
        <translation>Cancelling the update task…</translation>
    </message>
    <message>
        <source>正在等待设置数据库：它被另一个程序占用…</source>
        <translation>Waiting for the settings database: another program holds it…</translation>
    </message>
    <message>
        <source>设置数据库被另一个程序锁定，无法读取已保存的项目和语言，因此不会自动启动。修复模式：请选择项目后手动启动，或稍后重新启动启动器。</source>
        <translation>Another program keeps the settings database locked, so the saved project and language could not be read and nothing starts by itself. Repair mode: choose a project and launch it by hand, or start the launcher again later.</translation>
    </message>
    <message>
        <source>已选项目：%1</source>
        <translation>Selected project: %1</translation>
    </message>
    <message>
        <source>已启动 %1</source>
        <translation>Started %1</translation>
    </message>
    <message>
        <source>（进程崩溃）</source>
        <translation> (process crashed)</translation>
    </message>
    <message>
        <source>（可能被外部终止，如任务管理器）</source>
        <translation> (possibly terminated externally, e.g. by Task Manager)</translation>
    </message>
    <message>
        <source>Dump 目录：%1</source>
        <translation>Dump folder: %1</translation>
    </message>
    <message>
        <source>目标进程已退出，代码 %1%2。
日志：%3
%4</source>
        <translation>The target process exited with code %1%2.
Log: %3
%4</translation>
    </message>
    <message>
        <source>项目预检失败：
%1
日志：%2</source>
        <translation>Project precheck failed:
%1
Log: %2</translation>
    </message>
    <message>
        <source>当前没有可应用的已验证更新。</source>
        <translation>There is no verified update to apply.</translation>
    </message>
    <message>
        <source>更新任务正在进行中...</source>
        <translation>An update task is in progress...</translation>
    </message>
    <message>
        <source>未选择任何更新内容。</source>
        <translation>Nothing was selected for update.</translation>
    </message>
    <message>
        <source>已设为下次启动再提醒。本次可继续启动。</source>
        <translation>You will be reminded at the next start. You can continue launching now.</translation>
    </message>
    <message>
        <source>已跳过此在线版本提示。可通过「有更新」再次打开更新。</source>
        <translation>This online version will no longer be prompted. Use "Update available" to open the update again.</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>版本：Launcher %1 / Runtime %2 / Editor %3</source>
        <translation>Version: Launcher %1 / Runtime %2 / Editor %3</translation>
    </message>
    <message>
        <source>下载项目更新包…</source>
        <translation>Downloading the project update package…</translation>
    </message>
    <message>
        <source>校验 manifest…</source>
        <translation>Verifying the manifest…</translation>
    </message>
    <message>
        <source>拉取并校验 manifest…</source>
        <translation>Fetching and verifying the manifest…</translation>
    </message>
    <message>
        <source>项目包校验完成</source>
        <translation>Project package verified</translation>
    </message>
    <message>
        <source>项目包校验失败</source>
        <translation>Project package verification failed</translation>
    </message>
    <message>
        <source>准备组件安装包…</source>
        <translation>Preparing the component installers…</translation>
    </message>
    <message>
        <source>在线更新不可用（%1）。可使用 U 盘更新：VantrelrUpdate/manifest.json。</source>
        <translation>Online update unavailable (%1). You can update from a USB drive: VantrelrUpdate/manifest.json.</translation>
    </message>
    <message>
        <source>更新检查已取消。</source>
        <translation>Update check cancelled.</translation>
    </message>
    <message>
        <source>更新被拒绝：%1（source=%2）。将继续使用当前版本。</source>
        <translation>Update rejected: %1 (source=%2). The current version will be used.</translation>
    </message>
    <message>
        <source>更新 manifest 解析失败，将继续使用当前版本。</source>
        <translation>The update manifest could not be parsed. The current version will be used.</translation>
    </message>
    <message>
        <source>未找到更新 manifest，将继续使用当前版本。</source>
        <translation>No update manifest was found. The current version will be used.</translation>
    </message>
    <message>
        <source>Runtime 版本 %1 低于 manifest 要求 %2（仅警告，不拦截）。</source>
        <translation>Runtime version %1 is below the %2 the manifest requires (warning only, not blocking).</translation>
    </message>
    <message>
        <source>未找到与当前项目匹配的项目记录（%1）。</source>
        <translation>No project record matches the current project (%1).</translation>
    </message>
    <message>
        <source>Project -&gt; %1</source>
        <translation>Project -&gt; %1</translation>
    </message>
    <message>
        <source>未检测到高于当前版本的可用更新。</source>
        <translation>No update newer than the current version was found.</translation>
    </message>
    <message>
        <source>项目：%1</source>
        <translation>Project: %1</translation>
    </message>
    <message>
        <source>已验证的更新可用（来源：%1）。</source>
        <translation>A verified update is available (source: %1).</translation>
    </message>
    <message>
        <source>当前项目版本：%1（%2）</source>
        <translation>Current project version: %1 (%2)</translation>
    </message>
    <message>
        <source>可更新项：%1</source>
        <translation>Can be updated: %1</translation>
    </message>
    <message>
        <source>检测到离线更新包，可在主界面选择「立即更新」或继续启动。</source>
        <translation>Offline update package detected. Choose &quot;Update now&quot; in the main window, or continue launching.</translation>
    </message>
    <message>
        <source>发现在线更新，可在主界面选择「立即更新」「稍后提醒」或「跳过此版本」。</source>
        <translation>Online update found. Choose &quot;Update now&quot;, &quot;Remind me later&quot; or &quot;Skip this version&quot; in the main window.</translation>
    </message>
    <message>
        <source>manifest 未提供可更新的项目记录。</source>
        <translation>The manifest offers no project record to update.</translation>
    </message>
    <message>
        <source>当前项目版本 %1 已不低于更新版本 %2。</source>
        <translation>The current project version %1 is not below the update version %2.</translation>
    </message>
    <message>
        <source>项目记录缺少 zipUrl。</source>
        <translation>The project record has no zipUrl.</translation>
    </message>
    <message>
        <source>项目记录缺少 zipSha256。</source>
        <translation>The project record has no zipSha256.</translation>
    </message>
    <message>
        <source>项目更新包缺失：%1</source>
        <translation>Project update package missing: %1</translation>
    </message>
    <message>
        <source>可更新到 %1。</source>
        <translation>Can be updated to %1.</translation>
    </message>
    <message>
        <source>项目记录的版本“%1”无法识别，不提供此更新。</source>
        <translation>The project record&apos;s version &quot;%1&quot; cannot be read; this update is not offered.</translation>
    </message>
    <message>
        <source>%1 的版本 %2 未经签名内容确认（已签名的 setupUrl 文件名中没有版本号）。</source>
        <translation>The version %2 of %1 is not confirmed by a signed member (the file name in the signed setupUrl carries no version).</translation>
    </message>
    <message>
        <source>%1 未提供 setupUrl。</source>
        <translation>%1 has no setupUrl.</translation>
    </message>
    <message>
        <source>%1 安装包缺失：%2</source>
        <translation>%1 installer missing: %2</translation>
    </message>
    <message>
        <source>%1 缺少可识别的目标版本（manifest 未提供 version 且 setupUrl 无版本号）。</source>
        <translation>%1 has no recognisable target version (the manifest gives no version and the setupUrl holds none).</translation>
    </message>
    <message>
        <source>目标版本 %1 不高于当前版本 %2。</source>
        <translation>Target version %1 is not above the current version %2.</translation>
    </message>
    <message>
        <source>当前版本 %1 低于该更新包最小可更新版本 %2。</source>
        <translation>The current version %1 is below %2, the lowest version this package can update.</translation>
    </message>
    <message>
        <source>可从 %1 更新到 %2。</source>
        <translation>Can be updated from %1 to %2.</translation>
    </message>
    <message>
        <source>未知版本</source>
        <translation>unknown version</translation>
    </message>
    <message>
        <source>插件 %1 缺失：%2（仅警告，不拦截）。</source>
        <translation>Plug-in %1 missing: %2 (warning only, not blocking).</translation>
    </message>
    <message>
        <source>插件 %1 版本 %2 低于 manifest 要求 %3（仅警告，不拦截）。</source>
        <translation>Plug-in %1 version %2 is below the %3 the manifest requires (warning only, not blocking).</translation>
    </message>
    <message>
        <source>无可用更新，将启动当前版本。</source>
        <translation>No update available; the current version will be launched.</translation>
    </message>
    <message>
        <source>项目更新不可用：%1</source>
        <translation>Project update unavailable: %1</translation>
    </message>
    <message>
        <source>正在应用更新（后台执行）...</source>
        <translation>Applying the update (in the background)...</translation>
    </message>
    <message>
        <source>Runtime</source>
        <translation>Runtime</translation>
    </message>
    <message>
        <source>Runtime：%1</source>
        <translation>Runtime: %1</translation>
    </message>
    <message>
        <source>Runtime -&gt; %1</source>
        <translation>Runtime -&gt; %1</translation>
    </message>
    <message>
        <source>Launcher</source>
        <translation>Launcher</translation>
    </message>
    <message>
        <source>Launcher：%1</source>
        <translation>Launcher: %1</translation>
    </message>
    <message>
        <source>Launcher -&gt; %1</source>
        <translation>Launcher -&gt; %1</translation>
    </message>
    <message>
        <source>Editor</source>
        <translation>Editor</translation>
    </message>
    <message>
        <source>Editor：%1</source>
        <translation>Editor: %1</translation>
    </message>
    <message>
        <source>Editor -&gt; %1</source>
        <translation>Editor -&gt; %1</translation>
    </message>
    <message>
        <source>Python 工具</source>
        <translation>Python tools</translation>
    </message>
    <message>
        <source>Python 工具：%1</source>
        <translation>Python tools: %1</translation>
    </message>
    <message>
        <source>Python 工具 -&gt; %1</source>
        <translation>Python tools -&gt; %1</translation>
    </message>
    <message>
        <source>%1 安装包下载失败（%2），将继续使用当前版本。</source>
        <translation>The %1 installer could not be downloaded (%2); the current version stays in use.</translation>
    </message>
    <message>
        <source>%1 安装包不存在：%2，将继续使用当前版本。</source>
        <translation>The %1 installer does not exist: %2; the current version stays in use.</translation>
    </message>
    <message>
        <source>%1 安装包校验失败且重下失败（校验：%2；重下：%3），将继续使用当前版本。</source>
        <translation>The %1 installer failed its check and could not be downloaded again (check: %2; download: %3); the current version stays in use.</translation>
    </message>
    <message>
        <source>%1 安装包缓存命中但校验不一致，已自动重下并通过校验：%2</source>
        <translation>The cached %1 installer did not match its checksum; it was downloaded again and verified: %2</translation>
    </message>
    <message>
        <source>%1 安装包校验失败（%2），将继续使用当前版本。</source>
        <translation>The %1 installer failed its check (%2); the current version stays in use.</translation>
    </message>
    <message>
        <source>%1 安装包启动失败：%2，请稍后手动执行。</source>
        <translation>The %1 installer could not be started: %2. Please run it by hand later.</translation>
    </message>
    <message>
        <source>%1 安装包已自动启动：%2（组件版本将在安装程序完成后写入本地配置）</source>
        <translation>The %1 installer was started: %2 (the component version is recorded in the local configuration when the installer finishes)</translation>
    </message>
    <message>
        <source>组件更新任务已取消。</source>
        <translation>The component update task was cancelled.</translation>
    </message>
    <message>
        <source>项目更新已完成。</source>
        <translation>The project update is complete.</translation>
    </message>
    <message>
        <source>已跳过项目更新。</source>
        <translation>The project update was skipped.</translation>
    </message>
    <message>
        <source>已处理所选更新内容，正在启动…</source>
        <translation>The selected updates have been handled; starting…</translation>
    </message>
    <message>
        <source>更新任务已取消。</source>
        <translation>The update task was cancelled.</translation>
    </message>
</context>
<context>
    <name>LauncherWindow</name>
    <message>
        <source>选择 yslib 项目</source>
        <translation>Choose a yslib project</translation>
    </message>
    <message>
        <source>项目文件 (*.yslib)</source>
        <translation>Project files (*.yslib)</translation>
    </message>
    <message>
        <source>将在 %1 秒后自动启动（F8 = 修复模式）</source>
        <translation>Launching automatically in %1 s (F8 = repair mode)</translation>
    </message>
    <message>
        <source>预检失败</source>
        <translation>Precheck failed</translation>
    </message>
    <message>
        <source>启动失败</source>
        <translation>Launch failed</translation>
    </message>
    <message>
        <source>目标进程提前退出</source>
        <translation>Target process exited early</translation>
    </message>
    <message>
        <source>Vantrel 启动器</source>
        <translation>Vantrel Launcher</translation>
    </message>
    <message>
        <source>Vantrel 启动器 v%1</source>
        <translation>Vantrel Launcher v%1</translation>
    </message>
    <message>
        <source>跳过核心插件预检（有风险）</source>
        <translation>Skip the core plug-in precheck (risky)</translation>
    </message>
    <message>
        <source>浏览 yslib…</source>
        <translation>Browse yslib…</translation>
    </message>
    <message>
        <source>打开启动日志</source>
        <translation>Open launcher log</translation>
    </message>
    <message>
        <source>打开 dump 目录</source>
        <translation>Open dump folder</translation>
    </message>
    <message>
        <source>立即启动</source>
        <translation>Launch now</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>Update now</translation>
    </message>
    <message>
        <source>稍后提醒</source>
        <translation>Remind me later</translation>
    </message>
    <message>
        <source>跳过此版本</source>
        <translation>Skip this version</translation>
    </message>
    <message>
        <source>有更新</source>
        <translation>Update available</translation>
    </message>
    <message>
        <source>取消更新任务</source>
        <translation>Cancel update task</translation>
    </message>
    <message>
        <source>更新任务</source>
        <translation>Update task</translation>
    </message>
    <message>
        <source>启动日志（本次会话）</source>
        <translation>Launcher log (this session)</translation>
    </message>
    <message>
        <source>切换到中文</source>
        <translation>Switch to Chinese (中文)</translation>
    </message>
    <message>
        <source>Switch to English</source>
        <translation>Switch to English</translation>
    </message>
    <message>
        <source>项目：%1</source>
        <translation>Project: %1</translation>
    </message>
    <message>
        <source>（无）</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>本软件的使用受本安装所附许可协议的约束。
使用本软件即表示您同意该许可协议的全部条款。
许可协议全文位于应用程序目录下的 config/license.txt。
如未找到该文件，请向软件供应商索取许可协议。</source>
        <translation>Use of this software is subject to the licence agreement supplied with this installation.
By using this software you agree to all terms of that licence agreement.
The full licence agreement is in config/license.txt under the application folder.
If that file is missing, ask your software supplier for the licence agreement.</translation>
    </message>
    <message>
        <source>更新进行中</source>
        <translation>Update in progress</translation>
    </message>
    <message>
        <source>当前已有更新任务在执行，请等待完成或取消后再试。</source>
        <translation>An update task is already running. Wait for it to finish or cancel it, then try again.</translation>
    </message>
    <message>
        <source>选择更新内容</source>
        <translation>Choose what to update</translation>
    </message>
    <message>
        <source>请选择需要更新的内容（可多选）：</source>
        <translation>Choose what to update (several items may be ticked):</translation>
    </message>
    <message>
        <source>更新项目（USER/projects）</source>
        <translation>Update the project (USER/projects)</translation>
    </message>
    <message>
        <source>更新 Runtime 组件</source>
        <translation>Update the Runtime component</translation>
    </message>
    <message>
        <source>更新 Launcher 组件</source>
        <translation>Update the Launcher component</translation>
    </message>
    <message>
        <source>更新 Editor 组件</source>
        <translation>Update the Editor component</translation>
    </message>
    <message>
        <source>更新 Python 工具 (Black/Ruff)</source>
        <translation>Update the Python tools (Black/Ruff)</translation>
    </message>
    <message>
        <source>（不可用）</source>
        <translation> (unavailable)</translation>
    </message>
    <message>
        <source>说明：组件更新包会按勾选项提供安装引导。Python 工具优先于 Runtime/Editor 安装；Runtime/Editor/Launcher 安装器会按既定顺序拉起，建议在空闲时执行更新。</source>
        <translation>Note: the component update packages guide you through installing the ticked items. The Python tools are installed before Runtime/Editor; the Runtime/Editor/Launcher installers are started in a fixed order. Update when the machine is idle.</translation>
    </message>
    <message>
        <source>未选择更新内容</source>
        <translation>Nothing selected</translation>
    </message>
    <message>
        <source>请至少勾选一项更新内容。</source>
        <translation>Tick at least one item to update.</translation>
    </message>
    <message>
        <source>更新任务 [%1]：%2</source>
        <translation>Update task [%1]: %2</translation>
    </message>
    <message>
        <source>进行中…</source>
        <translation>In progress…</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Checking for updates</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verifying</translation>
    </message>
    <message>
        <source>安装组件</source>
        <translation>Installing components</translation>
    </message>
    <message>
        <source>检测到离线更新包，建议尽快更新。</source>
        <translation>An offline update package was found. Updating soon is recommended.</translation>
    </message>
    <message>
        <source>跳过并启动</source>
        <translation>Skip and launch</translation>
    </message>
    <message>
        <source>发现在线更新，可选择立即更新或稍后处理。</source>
        <translation>An online update is available. Update now or deal with it later.</translation>
    </message>
    <message>
        <source>更新完成</source>
        <translation>Update complete</translation>
    </message>
    <message>
        <source>网络错误</source>
        <translation>Network error</translation>
    </message>
    <message>
        <source>校验失败</source>
        <translation>Verification failed</translation>
    </message>
    <message>
        <source>验签失败</source>
        <translation>Signature check failed</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>更新失败</source>
        <translation>Update failed</translation>
    </message>
</context>
</TS>
