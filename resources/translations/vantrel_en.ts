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
</context>
<context>
    <name>LauncherWindow</name>
</context>
</TS>
