'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { useServer, ALICE, BOB, CAROL } = require('../testlib/fixture');

const ctx = useServer();

// A multipart body laid out as the client's uploader writes it: fields, then files, each part
// with "Content-Transfer-Encoding: 8bit", the filename being the full local path.
function clientMultipart(fields, files) {
    const boundary = `${'-'.repeat(27)}123456789`;
    const parts = [];
    const head = (name, filename) => `Content-Disposition: form-data; name="${name}"`
        + (filename ? `; filename="${filename}"` : '') + '\r\nContent-Transfer-Encoding: 8bit\r\n\r\n';
    for (const [name, value] of Object.entries(fields)) {
        parts.push(Buffer.concat([Buffer.from(head(name)), Buffer.from(value, 'utf8')]));
    }
    for (const [name, { path, bytes }] of Object.entries(files)) {
        parts.push(Buffer.concat([Buffer.from(head(name, path)), bytes]));
    }
    const chunks = [];
    parts.forEach((part, i) => {
        chunks.push(Buffer.from(`${i === 0 ? '' : '\r\n'}--${boundary}\r\n`), part);
    });
    chunks.push(Buffer.from(`\r\n--${boundary}--\r\n`));
    return { body: Buffer.concat(chunks), contentType: `multipart/form-data; boundary=${boundary}` };
}

async function upload(bytes, { headers = {}, method = 'POST' } = {}) {
    const { body, contentType } = clientMultipart(
        { task_uuid: 'job-1', filePath: '/tmp/netprinter/job 1.zip', uid: '0', uaccount: 'alice@example.com' },
        { file_name: { path: '/tmp/netprinter/job 1.zip', bytes } });
    const response = await fetch(`${ctx.base}index/upload`, {
        method, body, headers: { 'Content-Type': contentType, 'Content-Length': String(body.length), ...headers },
    });
    return { http: response.status, json: await response.json() };
}

// The address the client derives from file_url: "<root>upload/<name>".
const clientAddress = (fileUrl) => ctx.base + fileUrl.slice(fileUrl.indexOf('www/upload') + 'www/'.length);

describe('index/upload', () => {
    const bytes = Buffer.from(Array.from({ length: 3000 }, (_, i) => i % 251));

    test('stores the file, answers status 200 with file_url, and serves it back whole and by range', async () => {
        const reply = await upload(bytes);
        assert.equal(reply.http, 200);
        assert.equal(reply.json.status, 200);
        assert.match(reply.json.file_url, new RegExp(`^${ctx.base}www/upload/[^/]+\\.zip$`));

        for (const url of [reply.json.file_url, clientAddress(reply.json.file_url)]) {
            const whole = await fetch(url);
            assert.equal(whole.status, 200);
            assert.equal(whole.headers.get('content-length'), '3000');
            assert.deepEqual(Buffer.from(await whole.arrayBuffer()), bytes);
        }
        const ranges = [['bytes=10-19', 206, bytes.subarray(10, 20)], ['bytes=2990-', 206, bytes.subarray(2990)]];
        for (const [range, status, expected] of ranges) {
            const part = await fetch(clientAddress(reply.json.file_url), { headers: { Range: range } });
            assert.equal(part.status, status, range);
            assert.deepEqual(Buffer.from(await part.arrayBuffer()), expected, range);
        }
        const head = await fetch(clientAddress(reply.json.file_url), { method: 'HEAD' });
        assert.equal(head.headers.get('content-length'), '3000');

        const [stored] = (await ctx.call('GET', '__test/uploads')).json;
        assert.equal(stored.field, 'file_name');
        assert.equal(stored.size, 3000);
        assert.deepEqual(stored.fields,
            { task_uuid: 'job-1', filePath: '/tmp/netprinter/job 1.zip', uid: '0', uaccount: 'alice@example.com' });
    });

    test('accepts PATCH and a valid token, refuses an invalid token', async () => {
        assert.equal((await upload(bytes, { method: 'PATCH' })).json.status, 200);
        const token = await ctx.login(...ALICE);
        assert.equal((await upload(bytes, { headers: { Authorization: `Token  ${token}` } })).json.status, 200);
        const refused = await upload(bytes, { headers: { Authorization: 'Token  bogus' } });
        assert.equal(refused.http, 401);
        assert.equal(refused.json.status, 401);
    });

    test('a form without a file answers 400', async () => {
        const { body, contentType } = clientMultipart({ task_uuid: 'x' }, {});
        const response = await fetch(`${ctx.base}index/upload`,
            { method: 'POST', body, headers: { 'Content-Type': contentType } });
        assert.equal(response.status, 400);
        assert.equal((await response.json()).status, 400);
    });

    test('unknown files answer 404; a reset removes uploaded files', async () => {
        assert.equal((await fetch(`${ctx.base}upload/..%2F..%2Fetc%2Fpasswd`)).status, 404);
        assert.equal((await fetch(`${ctx.base}upload/999-none.zip`)).status, 404);
        const reply = await upload(bytes);
        await ctx.call('POST', '__test/reset');
        assert.equal((await fetch(reply.json.file_url)).status, 404);
    });

    test('an upload is served as often as it is asked for, until the test route removes it', async () => {
        const reply = await upload(bytes);
        for (let i = 0; i < 2; ++i) {
            assert.equal((await fetch(reply.json.file_url)).status, 200);
        }
        const name = reply.json.file_url.slice(reply.json.file_url.lastIndexOf('/') + 1);
        assert.equal((await ctx.call('POST', '__test/remove_upload', { form: { name } })).json.status, 0);
        assert.equal((await fetch(reply.json.file_url)).status, 404);
        assert.equal((await ctx.call('POST', '__test/remove_upload', { form: { name } })).json.status, 404);
    });
});

describe('spool/add/ and spool/update/', () => {
    const addForm = 'uuid=0123456789abcdef0123456789abcdef&origin_email=alice@example.com&accept_email=bob@example.com'
        + '&origin_uuid=alice-pc&accept_uuid=bob-desk-0002&printer_name=Bob Colour Inkjet'
        + '&printer_uuid=Canon PIXMA G3010'
        + '&file_path=&file_name=report.pdf&page_num=3&status=1&file_client_path=/tmp/job.zip&did=0&sid=0';

    test('a record is added with status 1 and updated to 2 by the host; both answer status 0', async () => {
        const alice = await ctx.login(...ALICE);
        assert.equal((await ctx.call('POST', 'spool/add/', { token: alice, form: addForm })).json.status, 0);
        let [record] = (await ctx.call('GET', '__test/spool')).json;
        assert.equal(record.uuid, '0123456789abcdef0123456789abcdef');
        assert.equal(record.status, 1);
        assert.equal(record.page_num, '3');
        assert.equal(record.printer_name, 'Bob Colour Inkjet');
        assert.equal(record.added_by, 'alice@example.com');

        const bob = await ctx.login(...BOB);
        const uuid = 'uuid=0123456789abcdef0123456789abcdef';
        for (const change of ['status=2', 'file_path=x/y.zip']) {
            const reply = await ctx.json('POST', 'spool/update/', { token: bob, form: `${uuid}&${change}` });
            assert.equal(reply.status, 0, change);
        }
        [record] = (await ctx.call('GET', '__test/spool')).json;
        assert.equal(record.status, 2);
        assert.equal(record.file_path, 'x/y.zip');
    });

    test("a record is written by its sender and its host only, never with a third account's token", async () => {
        const carol = await ctx.login(...CAROL);
        assert.equal((await ctx.json('POST', 'spool/add/', { token: carol, form: addForm })).info, '无权修改此打印记录');
        assert.deepEqual((await ctx.call('GET', '__test/spool')).json, []);

        const alice = await ctx.login(...ALICE);
        assert.equal((await ctx.json('POST', 'spool/add/', { token: alice, form: addForm })).status, 0);
        const uuid = 'uuid=0123456789abcdef0123456789abcdef';
        const refused = await ctx.json('POST', 'spool/update/', { token: carol, form: `${uuid}&status=2` });
        assert.equal(refused.status, 1);
        assert.equal(refused.info, '无权修改此打印记录');
        let [record] = (await ctx.call('GET', '__test/spool')).json;
        assert.equal(record.status, 1);

        // The sender closes its own record (a job failed on its side), the host its end.
        assert.equal((await ctx.json('POST', 'spool/update/', { token: alice, form: `${uuid}&status=3` })).status, 0);
        const bob = await ctx.login(...BOB);
        assert.equal((await ctx.json('POST', 'spool/update/', { token: bob, form: `${uuid}&status=2` })).status, 0);
        [record] = (await ctx.call('GET', '__test/spool')).json;
        assert.equal(record.status, 2);
        assert.equal(record.updated_by, 'bob@example.com');
        // Each status write the record took, in order; the refused one is none.
        assert.deepEqual(record.status_writes,
            [{ status: 3, by: 'alice@example.com' }, { status: 2, by: 'bob@example.com' }]);
    });

    const refusals = [
        ['an add without uuid', 'spool/add/', 'status=1'],
        ['an update of an unknown uuid', 'spool/update/', 'uuid=nope&status=3'],
        ['an update with a status outside 1..3', 'spool/update/', 'uuid=0123456789abcdef0123456789abcdef&status=7'],
        ['an update with nothing to change', 'spool/update/', 'uuid=0123456789abcdef0123456789abcdef'],
    ];
    for (const [name, path, form] of refusals) {
        test(`${name} answers a non-zero status`, async () => {
            const token = await ctx.login(...ALICE);
            await ctx.call('POST', 'spool/add/', { token, form: addForm });
            const reply = await ctx.call('POST', path, { token, form });
            assert.notEqual(reply.json.status, 0);
        });
    }

    test('a second add of the same uuid is refused and the reset empties the records', async () => {
        const token = await ctx.login(...ALICE);
        await ctx.call('POST', 'spool/add/', { token, form: addForm });
        assert.equal((await ctx.call('POST', 'spool/add/', { token, form: addForm })).json.status, 1);
        await ctx.call('POST', '__test/reset');
        assert.deepEqual((await ctx.call('GET', '__test/spool')).json, []);
    });
});

test('a reset restores the seeded lists after changes', async () => {
    const token = await ctx.login(...ALICE);
    await ctx.call('DELETE', 'follow?email=bob@example.com', { token });
    await ctx.call('POST', '__test/reset');
    const again = await ctx.login(...ALICE);
    assert.deepEqual((await ctx.call('GET', 'follow/printer', { token: again })).json.map((p) => p.id), [1002]);
});
