<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>TProxyManager</name>
    <message>
        <source>Найдено: %1</source>
        <translation>Found: %1</translation>
    </message>
    <message>
        <source>Рабочих: %1</source>
        <translation>Working: %1</translation>
    </message>
    <message>
        <source>Не рабочих: %1</source>
        <translation>Not working: %1</translation>
    </message>
    <message>
        <source>Дубликатов: %1</source>
        <translation>Duplicates: %1</translation>
    </message>
    <message>
        <source>Завершено за %1. Найдено %2, отсеяно %3, дубликатов %4, всего %5</source>
        <translation>Finished in %1. Found %2, rejected %3, duplicates %4, total %5</translation>
    </message>
    <message>
        <source>Все прокси отказали, но сайт проверки без прокси отвечает (за %1 мс)</source>
        <translation>Every proxy failed, but the check site answers without a proxy (in %1 ms)</translation>
    </message>
    <message>
        <source>Все прокси отказали; сайт проверки и без прокси не проходит проверку: %1</source>
        <translation>Every proxy failed; the check site fails without a proxy too: %1</translation>
    </message>
</context>
<context>
    <name>TfmCoreDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TfmMain</name>
    <message>
        <source>Proxy checker</source>
        <translation>Proxy checker</translation>
    </message>
    <message>
        <source>Источники прокси</source>
        <translation>Proxy sources</translation>
    </message>
    <message>
        <source> Настройки </source>
        <translation> Settings </translation>
    </message>
    <message>
        <source>Проверять только порт</source>
        <translation>Check the port only</translation>
    </message>
    <message>
        <source>Проверять прокси через внутренний сервер</source>
        <translation>Check proxies through the internal server</translation>
    </message>
    <message>
        <source>Таймаут проверки порта (мс):</source>
        <translation>Port check time-out (ms):</translation>
    </message>
    <message>
        <source>Таймаут чтения данных (мс):</source>
        <translation>Data read time-out (ms):</translation>
    </message>
    <message>
        <source>Количество потоков:</source>
        <translation>Number of threads:</translation>
    </message>
    <message>
        <source>Сайт проверки:</source>
        <translation>Check site:</translation>
    </message>
    <message>
        <source>Работающие прокси</source>
        <translation>Working proxies</translation>
    </message>
    <message>
        <source>Сохранить в файл…</source>
        <translation>Save to file…</translation>
    </message>
    <message>
        <source>Копировать всё</source>
        <translation>Copy all</translation>
    </message>
    <message>
        <source>Пуск</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Ни один источник прокси не прочитан.</source>
        <translation>Not one proxy source could be read.</translation>
    </message>
    <message>
        <source>Не все источники прокси прочитаны.</source>
        <translation>Not every proxy source could be read.</translation>
    </message>
    <message>
        <source>... и ещё %1 (см. журнал)</source>
        <translation>... and %1 more (see the log)</translation>
    </message>
    <message>
        <source>%1 — %2%</source>
        <translation>%1 — %2%</translation>
    </message>
    <message>
        <source>Проверять прокси через %1</source>
        <translation>Check proxies through %1</translation>
    </message>
    <message>
        <source>Сайт проверки должен быть адресом http://: &apos;%1&apos;</source>
        <translation>The check site must be an http:// address: &apos;%1&apos;</translation>
    </message>
    <message>
        <source>Сохранить работающие прокси</source>
        <translation>Save the working proxies</translation>
    </message>
    <message>
        <source>Текстовые файлы (*.txt);;Все файлы (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
</context>
<context>
    <name>TfmSimpleProxyProviderEditor</name>
    <message>
        <source>Description</source>
        <translation>Description</translation>
    </message>
</context>
<context>
    <name>TfrmProxyProviders</name>
    <message>
        <source>Добавить список Прокси</source>
        <translation>Add a proxy list</translation>
    </message>
    <message>
        <source>Добавить список Прокси листов</source>
        <translation>Add a list of proxy pages</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Изменить</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>Редактор списка Прокси</source>
        <translation>Proxy list editor</translation>
    </message>
    <message>
        <source>Список Прокси в формате host:port или host:port:login:password</source>
        <translation>Proxies as host:port or host:port:login:password</translation>
    </message>
    <message>
        <source>Редактор списка Прокси листов</source>
        <translation>Proxy page list editor</translation>
    </message>
    <message>
        <source>Список URL прокси листов</source>
        <translation>URLs of pages that list proxies</translation>
    </message>
    <message>
        <source>Список Прокси</source>
        <translation>Proxy list</translation>
    </message>
    <message>
        <source>Список Прокси листов</source>
        <translation>Proxy page list</translation>
    </message>
</context>
</TS>
