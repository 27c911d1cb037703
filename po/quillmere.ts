<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Show</source>
        <translation>Show</translation>
    </message>
</context>
<context>
    <name>Desktop::JobEndNotice</name>
    <message>
        <source>Conversion failed</source>
        <translation>Conversion failed</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Conversion finished</translation>
    </message>
    <message>
        <source>No file was converted before it.</source>
        <translation>No file was converted before it.</translation>
    </message>
    <message>
        <source>No file was converted.</source>
        <translation>No file was converted.</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1 before it.</source>
        <translation>
            <numerusform>%n file was converted into %1 before it.</numerusform>
            <numerusform>%n files were converted into %1 before it.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1.</source>
        <translation>
            <numerusform>%n file was converted into %1.</numerusform>
            <numerusform>%n files were converted into %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n warning(s) shown in the program&apos;s window.</source>
        <translation>
            <numerusform>%n warning is shown in the program&apos;s window.</numerusform>
            <numerusform>%n warnings are shown in the program&apos;s window.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Open the output folder</translation>
    </message>
    <message>
        <source>Show the file</source>
        <translation>Show the file</translation>
    </message>
</context>
</TS>
