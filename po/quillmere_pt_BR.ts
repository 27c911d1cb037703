<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Show</source>
        <translation>Mostrar</translation>
    </message>
</context>
<context>
    <name>Desktop::JobEndNotice</name>
    <message>
        <source>Conversion failed</source>
        <translation>A conversão falhou</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Conversão concluída</translation>
    </message>
    <message>
        <source>No file was converted before it.</source>
        <translation>Nenhum arquivo foi convertido antes do erro.</translation>
    </message>
    <message>
        <source>No file was converted.</source>
        <translation>Nenhum arquivo foi convertido.</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1 before it.</source>
        <translation>
            <numerusform>%n arquivo foi convertido em %1 antes do erro.</numerusform>
            <numerusform>%n arquivos foram convertidos em %1 antes do erro.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1.</source>
        <translation>
            <numerusform>%n arquivo foi convertido em %1.</numerusform>
            <numerusform>%n arquivos foram convertidos em %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n warning(s) shown in the program&apos;s window.</source>
        <translation>
            <numerusform>%n aviso é mostrado na janela do programa.</numerusform>
            <numerusform>%n avisos são mostrados na janela do programa.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Abrir a pasta de saída</translation>
    </message>
    <message>
        <source>Show the file</source>
        <translation>Mostrar o arquivo</translation>
    </message>
</context>
</TS>
