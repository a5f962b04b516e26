'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');

const { useServer, ALICE, BOB, CAROL } = require('../testlib/fixture');

const ctx = useServer();

// The routes an end-to-end test uses to point a seeded printer at the program it runs.

test('logins are listed with their login codes, oldest first, until a reset', async () => {
    await ctx.login(...BOB);
    await ctx.login(...ALICE);
    await ctx.call('POST', 'clogin/', { form: { email: BOB[0], password: 'wrong', login_code: 'x' } });
    const logins = await ctx.json('GET', '__test/logins');
    assert.deepEqual(logins.map((l) => [l.email, l.login_code]),
        [[BOB[0], `${BOB[0]}-pc`], [ALICE[0], `${ALICE[0]}-pc`]]);
    await ctx.call('POST', '__test/reset');
    assert.deepEqual(await ctx.json('GET', '__test/logins'), []);
});

test('a printer takes the chat id, name and code given and keeps the rest', async () => {
    const set = await ctx.call('POST', '__test/printer', { form: { id: '1002', print_mid: 'host-7', print_code: 'D_1' } });
    assert.equal(set.json.status, 0);
    const [printer] = await ctx.json('GET', 'follow/printer', { token: await ctx.login(...ALICE) });
    assert.equal(printer.id, 1002);
    assert.equal(printer.print_mid, 'host-7');
    assert.equal(printer.print_code, 'D_1');
    assert.equal(printer.print_name, 'Bob Colour Inkjet');

    for (const id of ['999', 'abc', '']) {
        assert.equal((await ctx.call('POST', '__test/printer', { form: { id, print_mid: 'm' } })).http, 404, id);
    }
});

test('a follow started and ended by the test routes decides whether the host lets the sender print', async () => {
    const verify = async () => (await ctx.json('POST', 'user/print_verify/',
        { token: await ctx.login(...BOB), form: { email: CAROL[0] } })).status;
    assert.equal(await verify(), 0);
    const pair = { follower: CAROL[0], owner: BOB[0] };
    assert.equal((await ctx.call('POST', '__test/follow', { form: pair })).json.status, 0);
    assert.equal(await verify(), 1);
    assert.equal((await ctx.call('POST', '__test/unfollow', { form: pair })).json.status, 0);
    assert.equal(await verify(), 0);
    // Nothing to end, already there, or nobody of that name.
    for (const [path, form] of [['__test/unfollow', pair], ['__test/follow', { follower: CAROL[0], owner: ALICE[0] }],
        ['__test/follow', { follower: 'nobody@example.com', owner: ALICE[0] }]]) {
        assert.equal((await ctx.call('POST', path, { form })).http, 404, path);
    }
});

test('a new day gives each host its whole daily quota again', async () => {
    ctx.running.state.findUser(BOB[0]).daily_quota = 1;
    const verify = async () => (await ctx.json('POST', 'user/print_verify/',
        { token: await ctx.login(...BOB), form: { email: ALICE[0] } })).status;
    assert.deepEqual([await verify(), await verify()], [1, 2]);
    assert.equal((await ctx.call('POST', '__test/new_day')).json.status, 0);
    assert.deepEqual([await verify(), await verify()], [1, 2]);
});

test('the published versions start with the installed one and a test route replaces them', async () => {
    const seeded = await ctx.json('POST', 'pub/published', { form: { email: ALICE[0], ver: '126400' } });
    assert.equal(seeded.standAloneVersion.length, 1);
    assert.deepEqual(seeded.standAloneVersion[0].ver,
        { Major: 1, Minor: 2, Build: 6, Revision: 4, MajorRevision: 0, MinorRevision: 0 });
    assert.ok(seeded.standAloneVersion[0].files[0].url.startsWith(`${ctx.base}static/update/`));
    assert.equal(seeded.pub.ver, '1.2.6.4');

    const newer = [{ ver: { Major: 1, Minor: 3, Build: 0, Revision: 0, MajorRevision: 0, MinorRevision: 0 }, files: [] }];
    const set = await ctx.call('POST', '__test/published', { form: { standAloneVersion: JSON.stringify(newer) } });
    assert.equal(set.json.status, 0);
    const offered = await ctx.json('POST', 'pub/published', { form: {} });
    assert.deepEqual(offered.standAloneVersion, newer);
    // "pub", which the program's version check compares, follows: the newest version of the list.
    assert.equal(offered.pub.ver, '1.3.0.0');
    const several = [
        { ver: { Major: 1, Minor: 2, Build: 9, Revision: 0, MajorRevision: 0, MinorRevision: 0 }, name: 'older' },
        { ver: { Major: 1, Minor: 10, Build: 0, Revision: 0, MajorRevision: 0, MinorRevision: 1 }, name: 'newest' },
        { ver: { Major: 1, Minor: 3, Build: 0, Revision: 0, MajorRevision: 0, MinorRevision: 0 } },
    ];
    await ctx.call('POST', '__test/published', { form: { standAloneVersion: JSON.stringify(several) } });
    const newest = (await ctx.json('POST', 'pub/published', { form: {} })).pub;
    assert.equal(newest.ver, '1.10.0.0.0.1');
    assert.equal(newest.name, 'newest');
    await ctx.call('POST', '__test/published', { form: { standAloneVersion: '[]' } });
    assert.equal((await ctx.json('POST', 'pub/published', { form: {} })).pub, null);
    for (const bad of ['', 'not json', '{"a":1}']) {
        assert.equal((await ctx.call('POST', '__test/published', { form: { standAloneVersion: bad } })).http, 400, bad);
    }
    await ctx.call('POST', '__test/reset');
    const reset = await ctx.json('POST', 'pub/published', { form: {} });
    assert.equal(reset.standAloneVersion.length, 1);
    assert.equal(reset.pub.ver, '1.2.6.4');
});

test('an announced upload sends the length it was given and no body', async () => {
    const set = await ctx.call('POST', '__test/announced_upload', { form: { size: '2147483649' } });
    assert.equal(set.json.status, 0);
    assert.match(set.json.url, /\/upload\/\d+-announced\.zip$/);
    const controller = new AbortController();
    const response = await fetch(set.json.url, { signal: controller.signal });
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-length'), '2147483649');
    controller.abort();

    for (const size of ['', '-1', '1e9', '12345678901234567']) {
        assert.equal((await ctx.call('POST', '__test/announced_upload', { form: { size } })).http, 400, size);
    }
});
